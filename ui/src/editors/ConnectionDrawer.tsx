import { DeleteOutlined } from '@ant-design/icons';
import { Alert, Button, Form, Input, Popconfirm, Radio, Space, Spin, type InputRef } from 'antd';
import { useSetAtom } from 'jotai';
import { useEffect, useRef, useState } from 'react';
import { validateConnection } from '../commands';
import { removeConnectionForwards } from '../forwards/forwardTree';
import type { Connection } from '../model/connection';
import { newId } from '../newId';
import { projectState } from '../state/atoms';
import { connectionsSelector } from '../state/selectors';
import { required } from './fieldRules';
import { KubernetesConfigFields } from './KubernetesConfigFields';
import { RoundedDrawer, type EditorProps } from './RoundedDrawer';
import { SshHopsList } from './SshHopsList';
import { useEditorForm } from './useEditorForm';

/** The form's values: a connection without its id, and only the part of its type that is shown. */
type ConnectionValues = Omit<Connection, 'id'>;

const newConnection = { connections: [{ authentication: { type: 'password' } }] } as unknown as ConnectionValues;

/**
 * Creates, changes and deletes a connection. A connection is stored only after the native side could open it;
 * deleting it also deletes the forward items that use it, but for `keptForward`: the forward item being edited
 * in the editor that opened this one, which the user is about to give another connection.
 */
export function ConnectionDrawer(props: EditorProps<Connection> & { keptForward?: string }) {
  const { open, item, onClose, keptForward } = props;
  const { form, props: formProps } = useEditorForm<ConnectionValues>(open, item ?? newConnection);
  const setConnections = useSetAtom(connectionsSelector);
  const setProject = useSetAtom(projectState);
  const [validating, setValidating] = useState(false);
  const [failure, setFailure] = useState<string>();
  const nameField = useRef<InputRef>(null);
  const kind = Form.useWatch('type', form);
  // Each opening (and each closing) is a session of its own: a validation's reply acts only on the session that
  // sent it, so a cancelled validation changes nothing and never closes an editor opened since.
  const session = useRef(0);
  useEffect(() => {
    session.current++;
    setValidating(false);
    setFailure(undefined);
  }, [open, item]);

  const save = async (values: ConnectionValues) => {
    const sent = session.current;
    setValidating(true);
    setFailure(undefined);
    const error = await validateConnection({ ...values, id: newId() } as Connection);
    if (session.current !== sent) return;
    if (error === undefined) {
      setConnections((connections) =>
        item
          ? connections.map((old) => (old.id === item.id ? ({ ...old, ...values } as Connection) : old))
          : [...connections, { ...values, id: newId() } as Connection],
      );
      onClose();
    } else {
      setFailure(error);
    }
    setValidating(false);
  };

  const remove = (connection: Connection) => {
    // One change of the project: the connection and its forward items go in the same save.
    setProject((project) => ({
      ...project,
      connections: project.connections.filter((other) => other.id !== connection.id),
      treeNodes: removeConnectionForwards(project.treeNodes, connection.id, keptForward),
    }));
    onClose();
  };

  return (
    <RoundedDrawer
      open={open}
      onClose={onClose}
      title={item ? 'Edit Connection' : 'New Connection'}
      size={400}
      focus={nameField}
      actions={
        <Space>
          {item && (
            <Popconfirm
              title="Are you sure to delete this connection and all dependent forwards?"
              okText="Yes"
              cancelText="No"
              onConfirm={() => remove(item)}
            >
              <Button danger aria-label="Delete connection" icon={<DeleteOutlined />} />
            </Popconfirm>
          )}
          <Button onClick={onClose}>Cancel</Button>
          <Button type="primary" disabled={validating} onClick={form.submit}>
            {item ? 'Update' : 'Create'}
          </Button>
        </Space>
      }
    >
      {failure !== undefined && (
        <Alert
          type="error"
          title="Connection validation failed"
          description={failure}
          closable={{ onClose: () => setFailure(undefined) }}
          className="!mb-4"
        />
      )}
      <Spin spinning={validating} description="Validating connection...">
        <Form {...formProps} onFinish={(values) => void save(values)}>
          <Form.Item label="Name" name="name" rules={required('Connection name is required')}>
            <Input ref={nameField} />
          </Form.Item>
          <Form.Item label="Connection type" name="type" rules={required('Type is required')}>
            <Radio.Group
              options={[
                { label: 'SSH', value: 'ssh' },
                { label: 'Kubernetes', value: 'kubernetes' },
              ]}
            />
          </Form.Item>
          {kind === 'ssh' && <SshHopsList />}
          {kind === 'kubernetes' && <KubernetesConfigFields />}
        </Form>
      </Spin>
    </RoundedDrawer>
  );
}
