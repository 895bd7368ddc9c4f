import { Card } from 'antd';
import { useAtomValue } from 'jotai';
import { connectionsSelector } from '../state/selectors';

/** Placeholder for the connections panel. */
export function ConnectionsPanel() {
  const connections = useAtomValue(connectionsSelector);
  return <Card title="Connections">{connections.length} connections</Card>;
}
