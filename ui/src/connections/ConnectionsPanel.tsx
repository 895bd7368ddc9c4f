import { EditOutlined, NodeIndexOutlined } from '@ant-design/icons';
import { Button, Card } from 'antd';
import { useAtomValue } from 'jotai';
import { useState } from 'react';
import { sshOpenTerminal } from '../commands';
import { ConnectionEditor } from '../editors/deferredEditors';
import type { EditorState } from '../editors/RoundedDrawer';
import type { Connection } from '../model/connection';
import { connectionsSelector } from '../state/selectors';
import { KindGlyph } from './KindGlyph';

/** The project's connections, SSH ones first, each with its editor and, for SSH, a terminal. */
export function ConnectionsPanel() {
  const connections = useAtomValue(connectionsSelector);
  const [editor, setEditor] = useState<EditorState<Connection>>({ open: false });
  const ordered = [
    ...connections.filter((connection) => connection.type === 'ssh'),
    ...connections.filter((connection) => connection.type !== 'ssh'),
  ];
  return (
    <Card
      title="connections"
      extra={
        <Button type="dashed" icon={<NodeIndexOutlined />} onClick={() => setEditor({ open: true })}>
          New Connection
        </Button>
      }
    >
      <div className="flex flex-col divide-y divide-white/10">
        {ordered.map((connection, index) => (
          <div key={index} className="flex items-center justify-between gap-4 py-2">
            <span className="flex items-center gap-2">
              <KindGlyph kind={connection.type} />
              {connection.name}
            </span>
            <span className="flex items-center gap-2">
              {connection.type}
              {connection.type === 'ssh' && (
                <Button size="small" type="dashed" onClick={() => void sshOpenTerminal(connection)}>
                  terminal
                </Button>
              )}
              <Button size="small" type="dashed" icon={<EditOutlined />} onClick={() => setEditor({ open: true, item: connection })}>
                Edit
              </Button>
            </span>
          </div>
        ))}
      </div>
      <ConnectionEditor
        open={editor.open}
        item={editor.item}
        onClose={() => setEditor((state) => ({ ...state, open: false }))}
      />
    </Card>
  );
}
