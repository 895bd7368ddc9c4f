import { randomBytes } from 'node:crypto';
import { beforeAll, describe, expect, it } from 'vitest';
import type { Connection, KubernetesConnection } from '../../src/model/connection';
import { choose, editor, field, fieldErrors, offered, savedProject, settled, treeEntry, writeProject } from './editing';
import { browserSessions, type Session } from './harness';
import { freePort, peers, roundTrip, type Cluster } from './peers';

const start = browserSessions();
const peer = peers();
let cluster: Cluster;

const service = (namespace: string, name: string, ports: object[]) => ({
  resource: 'services',
  object: { metadata: { name, namespace }, spec: { selector: { app: name }, ports } },
});

beforeAll(async () => {
  const backend = await peer.echo();
  cluster = await peer.cluster({
    namespaces: ['default', 'tools'],
    users: [{ token: 'admin', name: 'admin' }],
    objects: [
      service('default', 'web', [
        { name: 'http', protocol: 'TCP', port: 80, targetPort: 8080 },
        { protocol: 'TCP', port: 8080, targetPort: 8080 },
      ]),
      service('tools', 'db', [{ protocol: 'TCP', port: 5432 }]),
      {
        resource: 'pods',
        object: {
          metadata: { name: 'web-1', namespace: 'default', labels: { app: 'web' } },
          spec: { containers: [{ name: 'main', ports: [{ containerPort: 8080, protocol: 'TCP' }] }] },
          status: { phase: 'Running' },
        },
      },
    ],
    backends: [{ namespace: 'default', pod: 'web-1', port: 8080, backend }],
  });
});

const clusterConnection = (id = 'cluster', name = 'cluster'): KubernetesConnection => ({
  type: 'kubernetes',
  id,
  name,
  config: { type: 'path', path: cluster.kubeconfigs.admin! },
});
const jumpHost: Connection = {
  type: 'ssh',
  id: 'jump',
  name: 'jump host',
  connections: [{ host: '127.0.0.1', port: 22, user: 'root', authentication: { type: 'sshagent' } }],
};

const startWith = (connections: Connection[], answers = {}) =>
  start({
    answers: { 'shell.open': () => null, ...answers },
    prepare: (paths) => writeProject(paths, { connections, treeNodes: [] }),
  });

async function newForward(session: Session) {
  await session.page.getByRole('button', { name: 'New Forward' }).first().click();
  return editor(session, 'Create Forward');
}

const cardTitles = (scope: ReturnType<Session['page']['locator']>) => scope.locator('.ant-card-head-title').allInnerTexts();

describe('forward editor', () => {
  it("offers the cluster's namespaces, services and ports; the Kubernetes forward carries bytes", async () => {
    const localPort = await freePort();
    const session = await startWith([jumpHost, clusterConnection()]);
    const drawer = await newForward(session);
    await drawer.getByLabel('Name').fill('web');
    await choose(drawer, 'Connection', 'jump host');
    expect(await cardTitles(drawer)).toEqual(['Port Forward']);
    await choose(drawer, 'Connection', 'cluster');
    expect(await cardTitles(drawer)).toEqual(['kubernetes port forward']);

    expect(await drawer.getByLabel('Pod').isDisabled()).toBe(true);
    await drawer.getByLabel('Service', { exact: true }).check();
    expect(await offered(drawer, 'Namespace')).toEqual(['default', 'tools']);
    await choose(drawer, 'Namespace', 'default');
    await field(drawer, 'Service').locator('.ant-select:not(.ant-select-disabled)').waitFor();
    expect(await offered(drawer, 'Service')).toEqual(['web']);
    await choose(drawer, 'Service', 'web');
    const panels = drawer.locator('.ant-collapse-header');
    await expect.poll(() => panels.allInnerTexts()).toEqual(['http:80', 'web:8080']);
    await panels.first().click();
    await field(drawer, 'Local port').locator('input').fill(String(localPort));
    await settled(drawer);
    await session.screenshot('forward-editor-kubernetes');
    await drawer.getByRole('button', { name: 'Create' }).click();

    const stored = await savedProject(session);
    expect(stored.treeNodes).toEqual([
      {
        type: 'forward',
        forwardType: 'kubernetes',
        id: expect.any(String),
        name: 'web',
        connectionId: 'cluster',
        forwards: [{ type: 'service', namespace: 'default', service: 'web', ports: { 'http-TCP-80': { localPort, localHost: null } } }],
      },
    ]);

    const entry = treeEntry(session, 'web');
    await entry.locator('.ant-tree-checkbox').click();
    await entry.getByRole('button', { name: `link ${localPort}` }).waitFor();
    expect(await entry.getByRole('button', { name: 'terminal' }).count()).toBe(0);
    const payload = randomBytes(64 * 1024);
    expect((await roundTrip(localPort, payload)).equals(payload)).toBe(true);

    // Opened again, the port set is open; another namespace clears the service and its ports.
    await session.page.getByRole('button', { name: 'Edit & Reorder' }).click();
    await entry.getByText('web', { exact: true }).click();
    const edit = editor(session, 'Edit Forward');
    await edit.locator('.ant-collapse-item-active').waitFor();
    expect(await edit.locator('.ant-collapse-item-active .ant-collapse-header').allInnerTexts()).toEqual(['http:80']);
    expect(await field(edit, 'Local port').locator('input').inputValue()).toBe(String(localPort));
    await choose(edit, 'Namespace', 'tools');
    await expect.poll(() => field(edit, 'Service').locator('.ant-select-content').innerText()).toBe('');
    await choose(edit, 'Service', 'db');
    await expect.poll(() => edit.locator('.ant-collapse-header').allInnerTexts()).toEqual(['db:5432']);
    expect(await edit.locator('.ant-collapse-item-active').count()).toBe(0);
  });

  it('keeps the edited forward when its connection is deleted in the second editor', async () => {
    const localPort = await freePort();
    const edited = {
      type: 'forward' as const,
      forwardType: 'kubernetes' as const,
      id: 'edited',
      name: 'edited',
      connectionId: 'doomed',
      forwards: [{ type: 'service' as const, namespace: 'default', service: 'web', ports: {} }],
    };
    const session = await start({
      prepare: (paths) =>
        writeProject(paths, {
          connections: [clusterConnection(), clusterConnection('doomed', 'doomed cluster')],
          treeNodes: [edited],
        }),
    });
    await session.page.getByRole('button', { name: 'Edit & Reorder' }).click();
    await treeEntry(session, 'edited').getByText('edited', { exact: true }).click();
    const drawer = editor(session, 'Edit Forward');
    await drawer.getByRole('button', { name: 'Edit connection', exact: true }).click();
    const second = editor(session, 'Edit Connection');
    await second.getByRole('button', { name: 'Delete connection', exact: true }).click();
    await session.page.locator('.ant-popconfirm').getByRole('button', { name: 'Yes' }).click();
    const deleted = await savedProject(session);
    expect(deleted.connections.map((c) => c.id)).toEqual(['cluster']);
    expect(deleted.treeNodes).toEqual([edited]);
    await expect.poll(() => field(drawer, 'Connection').locator('.ant-select-content').innerText()).toBe('');

    await choose(drawer, 'Connection', 'cluster');
    const panel = drawer.locator('.ant-collapse-item', { hasText: 'http:80' });
    await panel.locator('.ant-collapse-header').click();
    await field(panel, 'Local port').locator('input').fill(String(localPort));
    await drawer.getByRole('button', { name: 'Update' }).click();
    const updated = await savedProject(session, 2);
    expect(updated.treeNodes).toMatchObject([
      { ...edited, connectionId: 'cluster', forwards: [{ ...edited.forwards[0], ports: { 'http-TCP-80': { localPort } } }] },
    ]);
  });

  it('an invalid port in a folded panel opens that panel and shows its message', async () => {
    const session = await startWith([clusterConnection()]);
    const drawer = await newForward(session);
    await drawer.getByLabel('Name').fill('web');
    await choose(drawer, 'Connection', 'cluster');
    await drawer.getByLabel('Service', { exact: true }).check();
    await choose(drawer, 'Namespace', 'default');
    await choose(drawer, 'Service', 'web');
    const panel = drawer.locator('.ant-collapse-item', { hasText: 'http:80' });
    await panel.locator('.ant-collapse-header').click();
    await field(panel, 'Local port').locator('input').fill('0');
    await panel.locator('.ant-collapse-header').click();
    await expect.poll(() => drawer.locator('.ant-collapse-item-active').count()).toBe(0);
    await drawer.getByRole('button', { name: 'Create' }).click();
    await panel.getByText('Port is invalid').waitFor();
    expect(await panel.getAttribute('class')).toContain('ant-collapse-item-active');
    expect(await drawer.locator('.ant-collapse-item-active').count()).toBe(1);
    await settled(drawer);
    await session.screenshot('forward-editor-error-in-folded-panel');
    expect(session.callsOf('config_set_project')).toEqual([]);
  });

  it('checks its fields, and its own connection editor stores connections without choosing them', async () => {
    const session = await startWith([jumpHost], { 'dialog.open': () => cluster.kubeconfigs.admin });
    const drawer = await newForward(session);
    await drawer.getByRole('button', { name: 'Create' }).click();
    await expect.poll(() => fieldErrors(drawer)).toEqual(['Name is required', 'Connection is required']);
    expect(await drawer.getByRole('button', { name: 'Edit connection', exact: true }).isDisabled()).toBe(true);

    await drawer.getByLabel('Name').fill('ports');
    await choose(drawer, 'Connection', 'jump host');
    await drawer.getByRole('button', { name: 'Add forward' }).click();
    const cards = drawer.locator('.ant-card');
    await field(cards.nth(1), 'Local port').locator('input').fill('0');
    await field(cards.nth(1), 'Remote port').locator('input').fill('70000');
    await drawer.getByRole('button', { name: 'Create' }).click();
    await expect.poll(() => fieldErrors(cards.nth(1))).toEqual(['Port is invalid', 'Port is invalid']);
    expect(await fieldErrors(cards.nth(0))).toEqual(['Port is required', 'Port is required']);
    expect(await cards.getByRole('button', { name: 'Remove port forward', exact: true }).count()).toBe(2);
    await settled(drawer);
    await session.screenshot('forward-editor-port-checks');

    // A connection made here is stored but not chosen.
    await drawer.getByRole('button', { name: 'Add connection', exact: true }).click();
    const second = editor(session, 'New Connection');
    await second.getByLabel('Name').fill('second cluster');
    await second.getByLabel('Kubernetes').check();
    await second.getByLabel('Path', { exact: true }).check();
    await second.getByRole('button', { name: 'Select file' }).click();
    await settled(second);
    await session.screenshot('forward-editor-connection-editor');
    await second.getByRole('button', { name: 'Create' }).click();
    const withSecond = await savedProject(session);
    expect(withSecond.connections.map((c) => c.name)).toEqual(['jump host', 'second cluster']);
    await second.waitFor({ state: 'hidden' });
    const choice = field(drawer, 'Connection').locator('.ant-select-content');
    expect(await choice.innerText()).toBe('jump host');

    // The chosen connection deleted in the second editor: the choice is empty.
    await choose(drawer, 'Connection', 'second cluster');
    // The entries stay, now as Kubernetes ones.
    await expect.poll(() => cardTitles(drawer)).toEqual(['kubernetes port forward', 'kubernetes port forward']);
    await drawer.getByRole('button', { name: 'Edit connection', exact: true }).click();
    const editing = editor(session, 'Edit Connection');
    await editing.getByRole('button', { name: 'Delete connection', exact: true }).click();
    await session.page.locator('.ant-popconfirm').getByRole('button', { name: 'Yes' }).click();
    const without = await savedProject(session, 2);
    expect(without.connections.map((c) => c.name)).toEqual(['jump host']);
    await expect.poll(() => choice.innerText()).toBe('');
    expect(await drawer.locator('.ant-card').count()).toBe(0);
    expect(await drawer.getByRole('button', { name: 'Edit connection', exact: true }).isDisabled()).toBe(true);
    expect(session.callsOf('config_set_project')).toHaveLength(2);
  });
});
