import { WarningOutlined } from '@ant-design/icons';
import { Button, Popover } from 'antd';

/** A failed forward's error name; hovering or clicking it shows the error's text. */
export function ErrorPill({ name, text }: { name: string; text: string }) {
  return (
    <Popover
      trigger={['hover', 'click']}
      title={
        <span className="flex items-center gap-2">
          <WarningOutlined />
          {name}
        </span>
      }
      content={text}
      styles={{ root: { maxWidth: '20rem' } }}
    >
      <Button size="small" shape="round" danger icon={<WarningOutlined />}>
        {name}
      </Button>
    </Popover>
  );
}
