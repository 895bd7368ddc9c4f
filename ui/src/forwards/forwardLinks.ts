import type { ForwardNode } from '../model/tree';

/** A link to one local port of a running forward. */
export interface ForwardLink {
  label: string;
  url: string;
}

const link = (localHost: string | null | undefined, localPort: number): ForwardLink => ({
  label: String(localPort),
  url: `http://${localHost ?? 'localhost'}:${localPort}`,
});

/** The links to the item's local ports, in order; Kubernetes ports without a (non-zero) local port have none. */
export function forwardLinks(item: ForwardNode): ForwardLink[] {
  if (item.forwardType === 'ssh') return item.forwards.map((entry) => link(entry.localHost, entry.localPort));
  return item.forwards.flatMap((entry) =>
    Object.values(entry.ports).flatMap((port) => (port.localPort ? [link(port.localHost, port.localPort)] : [])),
  );
}
