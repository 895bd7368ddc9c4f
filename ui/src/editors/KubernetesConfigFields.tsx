import { Button, Form, Input, Radio, Space } from 'antd';
import type { KubernetesConfig } from '../model/connection';
import { dialog } from '../native';
import { required } from './fieldRules';

const pathField = ['config', 'path'];

function PathField() {
  const form = Form.useFormInstance();
  const selectFile = async () => {
    const chosen = await dialog
      .open({ title: 'Select kubeconfig file', filters: [], multiple: false, directory: false })
      .catch(() => null);
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (!path) return;
    form.setFieldValue(pathField, path);
    void form.validateFields([pathField]);
  };
  return (
    <Form.Item label="Path" required>
      <Space.Compact className="w-full">
        <Form.Item name={pathField} rules={required('Path is required')} preserve={false} noStyle>
          <Input />
        </Form.Item>
        <Button type="primary" onClick={() => void selectFile()}>
          Select file
        </Button>
      </Space.Compact>
    </Form.Item>
  );
}

/** Where a Kubernetes connection's cluster configuration comes from. */
export function KubernetesConfigFields() {
  const form = Form.useFormInstance();
  const kind = Form.useWatch<KubernetesConfig['type'] | undefined>(['config', 'type'], form);
  return (
    <>
      <Form.Item label="Kube Type" name={['config', 'type']} rules={required('Type is required')}>
        <Radio.Group
          options={[
            { label: 'Infer', value: 'infer' },
            { label: 'Path', value: 'path' },
            { label: 'YAML', value: 'yaml' },
          ]}
        />
      </Form.Item>
      {kind === 'path' && <PathField />}
      {kind === 'yaml' && (
        <Form.Item label="YAML Content" name={['config', 'yaml']} rules={required('Content is required')} preserve={false}>
          <Input.TextArea rows={8} style={{ resize: 'none' }} />
        </Form.Item>
      )}
    </>
  );
}
