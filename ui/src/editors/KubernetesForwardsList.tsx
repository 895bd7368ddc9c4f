import { Form, Radio, Select } from 'antd';
import { useEffect, useState } from 'react';
import { kubernetesGetNamespaces } from '../commands';
import type { KubernetesConnection } from '../model/connection';
import { CardList } from './CardList';
import { required } from './fieldRules';
import { KubernetesServicePorts } from './KubernetesServicePorts';

function KubernetesForwardFields(props: { index: number; connection: KubernetesConnection; namespaces: string[] }) {
  const form = Form.useFormInstance();
  const kind = Form.useWatch<string | undefined>(['forwards', props.index, 'type'], form);
  const entry = (key: string) => ['forwards', props.index, key];
  return (
    <>
      <Form.Item label="Type" name={[props.index, 'type']} rules={required('Type is required')}>
        <Radio.Group
          options={[
            { label: 'Service', value: 'service' },
            { label: 'Pod', value: 'pod', disabled: true },
          ]}
        />
      </Form.Item>
      <Form.Item label="Namespace" name={[props.index, 'namespace']} rules={required('Namespace is required')}>
        <Select
          showSearch
          allowClear
          options={props.namespaces.map((namespace) => ({ label: namespace, value: namespace }))}
          onChange={() => {
            form.setFieldValue(entry('service'), undefined);
            form.setFieldValue(entry('ports'), {});
          }}
        />
      </Form.Item>
      {kind === 'service' && <KubernetesServicePorts index={props.index} connection={props.connection} />}
    </>
  );
}

/** The services a Kubernetes forward item forwards, with the cluster's namespaces as the choices. */
export function KubernetesForwardsList({ connection }: { connection: KubernetesConnection }) {
  const [namespaces, setNamespaces] = useState<string[]>([]);
  useEffect(() => {
    setNamespaces([]);
    let current = true;
    void kubernetesGetNamespaces(connection).then((list) => current && setNamespaces(list));
    return () => {
      current = false;
    };
  }, [connection]);
  return (
    <CardList name="forwards" title="kubernetes port forward" addLabel="Add kubernetes forward" removeLabel="Remove kubernetes port forward">
      {(index) => <KubernetesForwardFields index={index} connection={connection} namespaces={namespaces} />}
    </CardList>
  );
}
