import { Form, Input, InputNumber } from 'antd';
import { CardList } from './CardList';
import { absentWhenEmpty, portRules } from './fieldRules';

/** The ports an SSH forward item forwards: each a local address to a remote one seen from the last hop. */
export function SshPortForwardsList() {
  return (
    <CardList name="forwards" title="Port Forward" addLabel="Add forward" removeLabel="Remove port forward">
      {(index) => (
        <div className="grid grid-cols-2 gap-x-2">
          <Form.Item label="Local host" name={[index, 'localHost']} normalize={absentWhenEmpty}>
            <Input placeholder="127.0.0.1" />
          </Form.Item>
          <Form.Item label="Local port" name={[index, 'localPort']} rules={portRules}>
            <InputNumber className="!w-full" />
          </Form.Item>
          <Form.Item label="Remote host" name={[index, 'remoteHost']} normalize={absentWhenEmpty}>
            <Input placeholder="127.0.0.1" />
          </Form.Item>
          <Form.Item label="Remote port" name={[index, 'remotePort']} rules={portRules}>
            <InputNumber className="!w-full" />
          </Form.Item>
        </div>
      )}
    </CardList>
  );
}
