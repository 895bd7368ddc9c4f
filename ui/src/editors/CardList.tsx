import { MinusCircleOutlined, PlusOutlined } from '@ant-design/icons';
import { Button, Card, Form } from 'antd';
import type { ReactNode } from 'react';

/**
 * A list field of the form shown as small cards, each with a remove button (a glyph) while there is more than one,
 * and a dashed button under them that appends an empty entry.
 */
export function CardList(props: {
  name: string;
  title: string;
  addLabel: string;
  /** The remove button's name, e.g. "Remove hop": it shows only its glyph. */
  removeLabel: string;
  /** The fields of the entry at this index of the list. */
  children: (index: number) => ReactNode;
}) {
  return (
    <Form.List name={props.name}>
      {(fields, { add, remove }) => (
        <div className="flex flex-col gap-4">
          {fields.map(({ key, name }) => (
            <Card
              key={key}
              size="small"
              title={props.title}
              extra={
                fields.length > 1 && (
                  <Button
                    type="text"
                    size="small"
                    aria-label={props.removeLabel}
                    icon={<MinusCircleOutlined />}
                    onClick={() => remove(name)}
                  />
                )
              }
            >
              {props.children(name)}
            </Card>
          ))}
          <Button type="dashed" block icon={<PlusOutlined />} onClick={() => add()}>
            {props.addLabel}
          </Button>
        </div>
      )}
    </Form.List>
  );
}
