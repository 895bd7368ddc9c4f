import { Form, Input, InputNumber, Radio } from 'antd';
import type { SSHAuthentication } from '../model/connection';
import { CardList } from './CardList';
import { required } from './fieldRules';

function HopPassword({ index }: { index: number }) {
  const form = Form.useFormInstance();
  const method = Form.useWatch<SSHAuthentication['type'] | undefined>(['connections', index, 'authentication', 'type'], form);
  if (method !== 'password') return null;
  return (
    // Not kept once hidden: an agent hop carries no password.
    <Form.Item name={[index, 'authentication', 'password']} rules={required('Password is required')} preserve={false}>
      <Input.Password placeholder="Password..." aria-label="Password" />
    </Form.Item>
  );
}

/** The hops of an SSH connection, in the order they are reached. */
export function SshHopsList() {
  return (
    <CardList name="connections" title="SSH Connection" addLabel="Add connection-hop" removeLabel="Remove hop">
      {(index) => (
        <>
          <div className="flex gap-2">
            <Form.Item name={[index, 'host']} rules={required('Host is required')} className="flex-1">
              <Input placeholder="Host (ssh.example.com)" aria-label="Host" />
            </Form.Item>
            <Form.Item name={[index, 'port']} rules={[{ type: 'number' }]}>
              <InputNumber placeholder="Port (22)" aria-label="Port" style={{ width: 100 }} />
            </Form.Item>
          </div>
          <Form.Item name={[index, 'user']} rules={required('Username is required')}>
            <Input placeholder="Username" aria-label="Username" />
          </Form.Item>
          <Form.Item
            label="Auth method"
            name={[index, 'authentication', 'type']}
            rules={required('Authentication method is required')}
          >
            <Radio.Group
              options={[
                { label: 'Password', value: 'password' },
                { label: 'SSH Agent', value: 'sshagent' },
              ]}
            />
          </Form.Item>
          <HopPassword index={index} />
        </>
      )}
    </CardList>
  );
}
