import { DeleteOutlined, EditOutlined, PlusOutlined } from '@ant-design/icons';
import { Button, Form, Input, Popconfirm, Select, Space, type FormInstance, type InputRef } from 'antd';
import { useAtomValue, useSetAtom } from 'jotai';
import { useEffect, useRef, useState } from 'react';
import { removeTreeNode, updateTreeNode } from '../forwards/forwardTree';
import type { Connection } from '../model/connection';
import type { ForwardNode } from '../model/tree';
import { newId } from '../newId';
import { connectionsSelector, forwardsSelector } from '../state/selectors';
import { ConnectionDrawer } from './ConnectionDrawer';
import { FailedFields, type FieldPath } from './failedFields';
import { required } from './fieldRules';
import { KubernetesForwardsList } from './KubernetesForwardsList';
import { RoundedDrawer, type EditorProps, type EditorState } from './RoundedDrawer';
import { SshPortForwardsList } from './SshPortForwardsList';
import { useEditorForm } from './useEditorForm';

type ForwardValues = Omit<ForwardNode, 'id' | 'type'>;

const newForward = { forwards: [{}] } as unknown as ForwardValues;

/** Keeps the choice of connection valid: a connection that no longer exists is unchosen; `forwardType` follows it. */
function useChosenConnection(form: FormInstance<ForwardValues>, connections: Connection[]) {
  const connectionId: string | undefined = Form.useWatch('connectionId', form);
  const chosen = connectionId ? connections.find((connection) => connection.id === connectionId) : undefined;
  useEffect(() => {
    if (!connectionId) return;
    if (chosen) form.setFieldValue('forwardType', chosen.type);
    else form.setFieldsValue({ connectionId: undefined, forwardType: undefined });
  }, [form, connectionId, chosen]);
  return chosen;
}

/** Creates, changes and deletes a forward item of the tree; new items go to the end of the top level. */
export function ForwardDrawer({ open, item, onClose }: EditorProps<ForwardNode>) {
  const { form, props: formProps } = useEditorForm<ForwardValues>(open, item ?? newForward);
  const setTree = useSetAtom(forwardsSelector);
  const connections = useAtomValue(connectionsSelector);
  const [connectionEditor, setConnectionEditor] = useState<EditorState<Connection>>({ open: false });
  const nameField = useRef<InputRef>(null);
  const chosen = useChosenConnection(form, connections);
  const [failedFields, setFailedFields] = useState<FieldPath[]>([]);

  const save = (values: ForwardValues) => {
    setTree((tree) =>
      item ? updateTreeNode(tree, item.id, values) : [...tree, { ...values, id: newId(), type: 'forward' } as ForwardNode],
    );
    onClose();
  };

  const remove = (forward: ForwardNode) => {
    setTree((tree) => removeTreeNode(tree, forward.id));
    onClose();
  };

  return (
    <RoundedDrawer
      open={open}
      onClose={onClose}
      title={item ? 'Edit Forward' : 'Create Forward'}
      size={450}
      focus={nameField}
      actions={
        <Space>
          {item && (
            <Popconfirm title="Are you sure to delete this forward?" okText="Yes" cancelText="No" onConfirm={() => remove(item)}>
              <Button danger aria-label="Delete forward" icon={<DeleteOutlined />} />
            </Popconfirm>
          )}
          <Button onClick={onClose}>Cancel</Button>
          <Button type="primary" onClick={form.submit}>
            {item ? 'Update' : 'Create'}
          </Button>
        </Space>
      }
    >
      <Form
        {...formProps}
        onFinish={save}
        onFinishFailed={({ errorFields }) => setFailedFields(errorFields.map((failed) => failed.name))}
      >
        <Form.Item name="forwardType" hidden>
          <Input />
        </Form.Item>
        <Form.Item label="Name" name="name" rules={required('Name is required')}>
          <Input ref={nameField} />
        </Form.Item>
        <Form.Item label="Connection" required>
          <div className="flex gap-2">
            <Form.Item name="connectionId" rules={required('Connection is required')} noStyle>
              <Select
                className="flex-1"
                showSearch={{ optionFilterProp: 'label' }}
                allowClear
                options={connections.map((connection) => ({ label: connection.name, value: connection.id }))}
              />
            </Form.Item>
            <Button
              aria-label="Add connection"
              icon={<PlusOutlined />}
              onClick={() => setConnectionEditor({ open: true })}
            />
            <Button
              aria-label="Edit connection"
              icon={<EditOutlined />}
              disabled={!chosen}
              onClick={() => setConnectionEditor({ open: true, item: chosen })}
            />
          </div>
        </Form.Item>
        {chosen?.type === 'ssh' && <SshPortForwardsList />}
        <FailedFields value={failedFields}>
          {chosen?.type === 'kubernetes' && <KubernetesForwardsList connection={chosen} />}
        </FailedFields>
      </Form>
      <ConnectionDrawer
        open={connectionEditor.open}
        item={connectionEditor.item}
        keptForward={item?.id}
        onClose={() => setConnectionEditor((editor) => ({ ...editor, open: false }))}
      />
    </RoundedDrawer>
  );
}
