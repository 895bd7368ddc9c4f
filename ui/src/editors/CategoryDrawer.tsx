import { Button, Form, Input, Space, type InputRef } from 'antd';
import { useRef } from 'react';
import type { ForwardTreeCategory } from '../model/tree';
import { required } from './fieldRules';
import { RoundedDrawer, type EditorProps } from './RoundedDrawer';
import { useEditorForm } from './useEditorForm';

export type CategoryValues = Pick<ForwardTreeCategory, 'name'>;

const newCategory = {} as CategoryValues;

/** Names a new category or renames one; the forwards panel stores the result. */
export function CategoryDrawer(
  props: EditorProps<ForwardTreeCategory> & {
    onCreate: (values: CategoryValues) => void;
    onUpdate: (category: ForwardTreeCategory) => void;
  },
) {
  const { open, item, onClose } = props;
  const nameField = useRef<InputRef>(null);
  const { form, props: formProps } = useEditorForm<CategoryValues>(open, item ?? newCategory);

  const save = (values: CategoryValues) => {
    if (item) props.onUpdate({ ...item, ...values });
    else props.onCreate(values);
    onClose();
  };

  return (
    <RoundedDrawer
      open={open}
      onClose={onClose}
      title={item ? 'Edit Category' : 'New Category'}
      focus={nameField}
      actions={
        <Space>
          <Button onClick={onClose}>Cancel</Button>
          <Button type="primary" onClick={form.submit}>
            {item ? 'Update' : 'Create'}
          </Button>
        </Space>
      }
    >
      <Form {...formProps} onFinish={save}>
        <Form.Item label="Name" name="name" rules={required('Category name is required')}>
          <Input ref={nameField} />
        </Form.Item>
      </Form>
    </RoundedDrawer>
  );
}
