import { describe, expect, it } from 'vitest';
import type { ForwardNode, KubernetesForwardPort, SshForward } from '../model/tree';
import { forwardLinks } from './forwardLinks';

const ssh = (...forwards: SshForward[]): ForwardNode => ({
  type: 'forward',
  forwardType: 'ssh',
  id: 'i',
  name: 'i',
  connectionId: 'c',
  forwards,
});
const kubernetes = (...ports: Record<string, KubernetesForwardPort>[]): ForwardNode => ({
  type: 'forward',
  forwardType: 'kubernetes',
  id: 'i',
  name: 'i',
  connectionId: 'c',
  forwards: ports.map((p) => ({ type: 'service', namespace: 'default', service: 'web', ports: p })),
});
const port = (localPort: number, localHost: string | null = null): SshForward => ({
  localPort,
  localHost,
  remotePort: 80,
  remoteHost: null,
});

describe('forwardLinks', () => {
  it.each([
    { case: 'no forwards', item: ssh(), links: [] },
    {
      case: 'ssh entries in order, "localhost" without a local host',
      item: ssh(port(8080), port(8443, '127.0.0.2'), port(9000, null)),
      links: [
        ['8080', 'http://localhost:8080'],
        ['8443', 'http://127.0.0.2:8443'],
        ['9000', 'http://localhost:9000'],
      ],
    },
    {
      case: 'four ssh entries',
      item: ssh(port(1), port(2), port(3), port(4)),
      links: [1, 2, 3, 4].map((p) => [String(p), `http://localhost:${p}`]),
    },
    {
      case: 'kubernetes ports in key order, without or with a zero local port none',
      item: kubernetes(
        {
          'http-TCP-80': { localPort: 8080, localHost: null },
          'TCP-9090': { localPort: null, localHost: '127.0.0.1' },
          'metrics-9100': { localPort: 0, localHost: null },
        },
        { 'TCP-5432': { localPort: 5432, localHost: '0.0.0.0' } },
      ),
      links: [
        ['8080', 'http://localhost:8080'],
        ['5432', 'http://0.0.0.0:5432'],
      ],
    },
    {
      case: 'a kubernetes port entry written without its keys',
      item: kubernetes({ 'TCP-80': {} as KubernetesForwardPort }),
      links: [],
    },
  ])('$case', ({ item, links }) => {
    expect(forwardLinks(item).map((l) => [l.label, l.url])).toEqual(links);
  });
});
