import { Collapse, Form, Input, InputNumber, Select } from 'antd';
import { useContext, useEffect, useState } from 'react';
import { kubernetesGetServicesForNamespace } from '../commands';
import type { KubernetesConnection } from '../model/connection';
import type { KubernetesService, KubernetesServicePort } from '../model/kubernetes';
import type { KubernetesForwardPort } from '../model/tree';
import { FailedFields } from './failedFields';
import { absentWhenEmpty, optionalPortRules, required } from './fieldRules';

const portLabel = (service: KubernetesService, port: KubernetesServicePort) =>
  `${port.name ?? service.name}:${port.port ?? 'unknown'}`;

const hasValue = (port: Partial<KubernetesForwardPort> | undefined) =>
  (port?.localPort ?? undefined) !== undefined || (port?.localHost ?? undefined) !== undefined;

/**
 * One folding panel per port of the service, for where to listen for it; the ports set already are open, and a
 * submit that failed opens the panels that hold an error.
 */
function ServicePortPanels({ index, service }: { index: number; service: KubernetesService }) {
  const form = Form.useFormInstance();
  const [opened, setOpened] = useState(() => {
    const ports = (form.getFieldValue(['forwards', index, 'ports']) as Record<string, KubernetesForwardPort> | undefined) ?? {};
    return service.ports.filter((port) => hasValue(ports[port.id])).map((port) => port.id);
  });
  const failedFields = useContext(FailedFields);
  useEffect(() => {
    const failing = failedFields
      .filter(([list, entry, ports]) => list === 'forwards' && entry === index && ports === 'ports')
      .map((path) => String(path[3]));
    if (failing.length > 0) setOpened((keys) => [...new Set([...keys, ...failing])]);
  }, [failedFields, index]);
  return (
    <Collapse
      size="small"
      activeKey={opened}
      onChange={(keys) => setOpened(keys)}
      items={service.ports.map((port) => ({
        key: port.id,
        label: portLabel(service, port),
        children: (
          <>
            <Form.Item label="Local host" name={[index, 'ports', port.id, 'localHost']} normalize={absentWhenEmpty}>
              <Input placeholder="127.0.0.1" />
            </Form.Item>
            <Form.Item label="Local port" name={[index, 'ports', port.id, 'localPort']} rules={optionalPortRules}>
              <InputNumber className="!w-full" />
            </Form.Item>
          </>
        ),
      }))}
    />
  );
}

/** The service of one Kubernetes forward entry, chosen among its namespace's services, and its ports. */
export function KubernetesServicePorts({ index, connection }: { index: number; connection: KubernetesConnection }) {
  const form = Form.useFormInstance();
  const namespace = Form.useWatch<string | undefined>(['forwards', index, 'namespace'], form);
  const chosen = Form.useWatch<string | undefined>(['forwards', index, 'service'], form);
  const [services, setServices] = useState<KubernetesService[]>([]);
  useEffect(() => {
    setServices([]);
    if (!namespace) return;
    let current = true;
    void kubernetesGetServicesForNamespace(connection, namespace).then((list) => current && setServices(list));
    return () => {
      current = false;
    };
  }, [connection, namespace]);
  const service = services.find((candidate) => candidate.name === chosen);
  return (
    <>
      <Form.Item label="Service" name={[index, 'service']} rules={required('Service is required')}>
        <Select
          showSearch
          allowClear
          disabled={services.length === 0}
          options={services.map((candidate) => ({ label: candidate.name, value: candidate.name }))}
          onChange={() => form.setFieldValue(['forwards', index, 'ports'], {})}
        />
      </Form.Item>
      {service && <ServicePortPanels key={service.name} index={index} service={service} />}
    </>
  );
}
