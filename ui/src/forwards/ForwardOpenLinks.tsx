import { LinkOutlined } from '@ant-design/icons';
import { Button, Dropdown } from 'antd';
import type { ForwardNode } from '../model/tree';
import { shell } from '../native';
import { forwardLinks } from './forwardLinks';

const mostButtons = 3;

// A link that cannot be opened says nothing.
const openLink = (url: string) => void shell.open(url).catch(() => {});

/** Buttons to the item's local ports: up to three buttons, more as one "open" menu. */
export function ForwardOpenLinks({ item }: { item: ForwardNode }) {
  const links = forwardLinks(item);
  if (links.length === 0) return null;
  if (links.length > mostButtons) {
    return (
      <Dropdown
        trigger={['click']}
        menu={{
          items: links.map((link, index) => ({ key: index, label: link.label })),
          onClick: ({ key }) => openLink(links[Number(key)]!.url),
        }}
      >
        <Button size="small" shape="round" icon={<LinkOutlined />}>
          open
        </Button>
      </Dropdown>
    );
  }
  return links.map((link, index) => (
    <Button key={index} size="small" shape="round" icon={<LinkOutlined />} onClick={() => openLink(link.url)}>
      {link.label}
    </Button>
  ));
}
