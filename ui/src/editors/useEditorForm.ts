import { Form, type FormProps } from 'antd';
import { useEffect, useId } from 'react';

/**
 * The form of an editor. Each time the editor opens or its item changes, the form is reset and filled from
 * the item or the defaults (`values` must keep its identity between renders). Its props give every editor the
 * same look (labels above the fields, the optional ones marked) and ids of its own, also when two editors of
 * one kind are open.
 */
export function useEditorForm<T>(open: boolean, values: T) {
  const [form] = Form.useForm<T>();
  const name = useId();
  useEffect(() => {
    if (!open) return;
    form.resetFields();
    form.setFieldsValue(values);
  }, [form, open, values]);
  const props: FormProps<T> = { form, name, layout: 'vertical', requiredMark: 'optional' };
  return { form, props };
}
