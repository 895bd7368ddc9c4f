import { Button, Spin } from 'antd';
import { sshOpenTerminal } from '../commands';
import { KindGlyph } from '../connections/KindGlyph';
import { ErrorPill } from './ErrorPill';
import { ForwardOpenLinks } from './ForwardOpenLinks';
import type { ForwardEntry } from './forwardTree';

const spinnerDelayMs = 50;

function StatusActions({ entry }: { entry: ForwardEntry }) {
  const { status, connection } = entry;
  if (status?.type === 'error') return <ErrorPill name={status.error_name} text={status.error} />;
  if (status?.type !== 'active') return null;
  return (
    <>
      {connection?.type === 'ssh' && (
        <Button size="small" shape="round" type="dashed" onClick={() => void sshOpenTerminal(connection)}>
          terminal
        </Button>
      )}
      {entry.ticked && <ForwardOpenLinks item={entry.node} />}
    </>
  );
}

/** A forward item's line: glyph, name and connection on the left, its status and actions on the right. */
export function ForwardTitle({ entry }: { entry: ForwardEntry }) {
  const { node, connection } = entry;
  return (
    <Spin spinning={entry.spinning} size="small" delay={spinnerDelayMs}>
      <div className="flex items-center justify-between gap-4 whitespace-nowrap">
        <span className="flex items-center gap-2">
          <KindGlyph kind={node.forwardType} />
          <span>{node.name}</span>
          {connection ? (
            <span style={{ color: 'rgb(107 114 128)' }}>{connection.name}</span>
          ) : (
            <span style={{ color: 'rgb(239 68 68)' }}>Connection not found</span>
          )}
        </span>
        {/* Clicks here (and in the menus and popovers opened from here) never reach the tree. */}
        <span className="flex items-center gap-1" onClick={(event) => event.stopPropagation()}>
          <StatusActions entry={entry} />
        </span>
      </div>
    </Spin>
  );
}
