import { DatabaseFilled, PaperClipOutlined, ProjectFilled } from '@ant-design/icons';

/** The glyph of a connection's `type` or a forward item's `forwardType`. */
export function KindGlyph({ kind }: { kind: string }) {
  if (kind === 'ssh') return <DatabaseFilled />;
  if (kind === 'kubernetes') return <ProjectFilled />;
  return <PaperClipOutlined />;
}
