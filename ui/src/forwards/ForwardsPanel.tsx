import { Card } from 'antd';
import { useAtomValue } from 'jotai';
import { forwardsSelector } from '../state/selectors';

/** Placeholder for the forwards panel. */
export function ForwardsPanel() {
  const treeNodes = useAtomValue(forwardsSelector);
  return <Card title="Forwards">{treeNodes.length} entries</Card>;
}
