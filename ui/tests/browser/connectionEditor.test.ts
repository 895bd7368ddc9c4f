import { beforeAll, describe, expect, it } from 'vitest';
import type { SshConnection } from '../../src/model/connection';
import { editor, fieldErrors, savedProject, settled, writeProject } from './editing';
import { browserSessions, delay, type Session } from './harness';
import { peers, type Agent, type PausableSshd } from './peers';

const start = browserSessions();
const peer = peers();
let agent: Agent;
let sshd: PausableSshd;

beforeAll(async () => {
  const withKey = await peer.agent();
  agent = withKey;
  sshd = await peer.sshd(withKey.publicKey);
});

async function newConnection(session: Session, name: string) {
  await session.page.getByRole('button', { name: 'New Connection' }).click();
  const drawer = editor(session, 'New Connection');
  await drawer.getByLabel('Name').fill(name);
  return drawer;
}

const validations = (session: Session) => session.callsOf('validate_connection').map((call) => call.args[0]);

describe('connection editor', () => {
  it('stores an SSH connection only once the server let the user in, validating again after a correction', async () => {
    const server = await peer.passwordServer('tester', 'secret');
    const session = await start();
    const drawer = await newConnection(session, 'password server');
    await drawer.getByLabel('SSH').check();
    await drawer.getByPlaceholder('Host (ssh.example.com)').fill('127.0.0.1');
    await drawer.getByPlaceholder('Port (22)').fill(String(server.port));
    await drawer.getByPlaceholder('Username').fill('tester');
    await drawer.getByPlaceholder('Password...').fill('wrong');
    await drawer.getByRole('button', { name: 'Create' }).click();

    const alert = drawer.locator('.ant-alert');
    await alert.waitFor();
    expect(await alert.locator('.ant-alert-title').innerText()).toBe('Connection validation failed');
    expect(await alert.locator('.ant-alert-description').innerText()).toBe('Failed to connect');
    await settled(drawer);
    await session.screenshot('connection-editor-validation-failed');
    expect(session.callsOf('config_set_project')).toEqual([]);

    await drawer.getByPlaceholder('Password...').fill('secret');
    await drawer.getByRole('button', { name: 'Create' }).click();
    const stored = await savedProject(session);
    await drawer.waitFor({ state: 'hidden' });
    const [refused, accepted] = validations(session) as { connection: SshConnection }[];
    expect(refused!.connection.connections[0]!.authentication).toEqual({ type: 'password', password: 'wrong' });
    expect(accepted!.connection).toMatchObject({
      type: 'ssh',
      name: 'password server',
      connections: [{ host: '127.0.0.1', port: server.port, user: 'tester', authentication: { type: 'password', password: 'secret' } }],
    });
    expect(accepted!.connection.id).toMatch(/^[A-Za-z0-9_-]{21}$/);
    expect(stored.connections).toHaveLength(1);
    expect(stored.connections[0]).toMatchObject({ type: 'ssh', name: 'password server' });
    const hop = (stored.connections[0] as SshConnection).connections[0]!;
    expect([hop.host, hop.port, hop.user, hop.authentication.type]).toEqual(['127.0.0.1', server.port, 'tester', 'password']);
    const row = session.page.locator('.ant-card', { hasText: 'connections' }).getByText('password server');
    await row.waitFor();
  });

  it('checks every hop before anything is sent: the second hop without its user', async () => {
    const session = await start();
    const drawer = await newConnection(session, 'through a jump host');
    await drawer.getByLabel('SSH').check();
    // The hop's fields are found by their names, as a screen reader tells them.
    await drawer.getByRole('textbox', { name: 'Host', exact: true }).fill('127.0.0.1');
    await drawer.getByRole('textbox', { name: 'Username', exact: true }).fill('root');
    await drawer.getByLabel('SSH Agent').check();
    await drawer.getByRole('button', { name: 'Add connection-hop' }).click();
    const hops = drawer.locator('.ant-card');
    await hops.nth(1).getByRole('textbox', { name: 'Host', exact: true }).fill('10.0.0.2');
    await hops.nth(1).getByRole('spinbutton', { name: 'Port', exact: true }).fill('2222');
    await hops.nth(1).getByLabel('SSH Agent').check();
    await drawer.getByRole('button', { name: 'Create' }).click();
    await hops.nth(1).getByText('Username is required').waitFor();
    expect(await fieldErrors(hops.nth(0))).toEqual([]);
    expect(await fieldErrors(hops.nth(1))).toEqual(['Username is required']);
    expect(await hops.evaluateAll((cards) => cards.map((c) => c.querySelector('.ant-card-head')!.textContent))).toEqual([
      'SSH Connection',
      'SSH Connection',
    ]);
    expect(await hops.getByRole('button', { name: 'Remove hop', exact: true }).count()).toBe(2);
    await session.screenshot('connection-editor-two-hops');
    expect(session.callsOf('validate_connection')).toEqual([]);

    // The remove buttons are reached by keyboard: one step back from the second hop's host field.
    await hops.nth(1).getByRole('textbox', { name: 'Host', exact: true }).click();
    await session.page.keyboard.press('Shift+Tab');
    expect(await session.page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Remove hop');
    await session.page.keyboard.press('Enter');
    await expect.poll(() => hops.count()).toBe(1);
    expect(await hops.getByRole('textbox', { name: 'Host', exact: true }).inputValue()).toBe('127.0.0.1');
    expect(await hops.getByRole('button', { name: 'Remove hop' }).count()).toBe(0);
  });

  it('a Kubernetes kubeconfig chosen with "Select file" is validated by listing namespaces', async () => {
    const cluster = await peer.cluster({
      namespaces: ['default'],
      users: [
        { token: 'admin', name: 'admin' },
        { token: 'viewer', name: 'viewer', rights: [{ verb: 'list', resource: 'services', namespace: 'default' }] },
      ],
      objects: [],
      backends: [],
    });
    let chosen: string | null = cluster.kubeconfigs.viewer!;
    const session = await start({ answers: { 'dialog.open': () => chosen } });
    const drawer = await newConnection(session, 'cluster');
    await drawer.getByLabel('Kubernetes').check();
    await drawer.getByLabel('Path', { exact: true }).check();
    const path = drawer.locator('input[id$="_config_path"]');
    await drawer.getByRole('button', { name: 'Select file' }).click();
    await expect.poll(() => path.inputValue()).toBe(chosen);
    expect(session.callsOf('dialog.open')[0]!.args).toEqual([
      { title: 'Select kubeconfig file', filters: [], multiple: false, directory: false },
    ]);
    await drawer.getByRole('button', { name: 'Create' }).click();
    const description = drawer.locator('.ant-alert-description');
    await description.waitFor();
    expect(await description.innerText()).toMatch(/^namespaces is forbidden: User "viewer" cannot list resource "namespaces"/);

    // Cancelling the file dialog changes nothing.
    chosen = null;
    await drawer.getByRole('button', { name: 'Select file' }).click();
    await session.waitForAnswers('dialog.open', 2);
    expect(await path.inputValue()).toBe(cluster.kubeconfigs.viewer);

    chosen = cluster.kubeconfigs.admin!;
    await drawer.getByRole('button', { name: 'Select file' }).click();
    await expect.poll(() => path.inputValue()).toBe(chosen);
    await drawer.getByRole('button', { name: 'Create' }).click();
    const stored = await savedProject(session);
    expect(stored.connections).toMatchObject([
      { type: 'kubernetes', name: 'cluster', config: { type: 'path', path: cluster.kubeconfigs.admin } },
    ]);
  });

  it.each(['Cancel', 'Escape'])(
    'a validation cancelled with %s changes nothing, not even the editor opened after it',
    async (how) => {
      const session = await start({ env: { SSH_AUTH_SOCK: agent.socket } });
      const drawer = await newConnection(session, 'slow server');
      await drawer.getByLabel('SSH').check();
      await drawer.getByRole('textbox', { name: 'Host', exact: true }).fill('127.0.0.1');
      await drawer.getByRole('spinbutton', { name: 'Port', exact: true }).fill(String(sshd.port));
      await drawer.getByRole('textbox', { name: 'Username', exact: true }).fill('root');
      await drawer.getByLabel('SSH Agent').check();
      // The paused server takes the connection and says nothing until it runs again: the validation waits.
      sshd.pause();
      try {
        await drawer.getByRole('button', { name: 'Create' }).click();
        await drawer.getByText('Validating connection...').waitFor();
        if (how === 'Cancel') await drawer.getByRole('button', { name: 'Cancel' }).click();
        else await session.page.keyboard.press('Escape');
        await drawer.waitFor({ state: 'hidden' });
        await newConnection(session, 'typed meanwhile');
        expect(await drawer.getByRole('button', { name: 'Create' }).isDisabled()).toBe(false);
      } finally {
        sshd.resume();
      }
      // The server lets the user in, so the old validation succeeds; it still stores nothing and closes nothing.
      await session.waitForAnswers('validate_connection');
      await delay(300);
      expect(await drawer.isVisible()).toBe(true);
      expect(await drawer.getByLabel('Name', { exact: true }).inputValue()).toBe('typed meanwhile');
      expect(await drawer.locator('.ant-alert').count()).toBe(0);
      expect(await drawer.locator('.ant-spin-spinning').count()).toBe(0);
      expect(session.callsOf('config_set_project')).toEqual([]);
    },
  );

  it('lists SSH connections first; editing keeps the id, deleting takes the dependent forward items along', async () => {
    const sshConnection: SshConnection = {
      type: 'ssh',
      id: 's1',
      name: 'sshd',
      connections: [{ host: '127.0.0.1', port: sshd.port, user: 'root', authentication: { type: 'sshagent' } }],
    };
    const forward = (id: string, connectionId: string, forwardType: 'ssh' | 'kubernetes' = 'ssh') => ({
      type: 'forward' as const,
      forwardType,
      id,
      name: id,
      connectionId,
      forwards: [],
    });
    const session = await start({
      env: { SSH_AUTH_SOCK: agent.socket },
      answers: { ssh_open_terminal: () => null },
      prepare: (paths) =>
        writeProject(paths, {
          connections: [{ type: 'kubernetes', id: 'k1', name: 'cluster', config: { type: 'infer' } }, sshConnection],
          treeNodes: [
            { type: 'category', id: 'c', name: 'Staging', children: [forward('inside', 's1'), forward('kept', 'k1', 'kubernetes')] },
            forward('top', 's1'),
          ],
        }),
    });
    const card = session.page.locator('.ant-card', { hasText: 'New Connection' });
    await card.getByText('cluster').waitFor();
    expect(await card.locator('.ant-card-body').innerText()).toBe('sshd\nssh\nterminal\nEdit\ncluster\nkubernetes\nEdit');
    await card.getByRole('button', { name: 'terminal' }).click();
    await session.waitForCalls('ssh_open_terminal');
    expect(session.callsOf('ssh_open_terminal')[0]!.args).toEqual([{ connection: sshConnection }]);
    await session.screenshot('connections-panel');

    await card.getByRole('button', { name: 'Edit' }).first().click();
    const drawer = editor(session, 'Edit Connection');
    expect(await drawer.getByLabel('Name', { exact: true }).inputValue()).toBe('sshd');
    await drawer.getByLabel('Name', { exact: true }).fill('jump host');
    await settled(drawer);
    await session.screenshot('connection-editor-edit');
    await drawer.getByRole('button', { name: 'Update' }).click();
    const renamed = await savedProject(session);
    expect(renamed.connections[1]).toEqual({ ...sshConnection, name: 'jump host' });
    await drawer.waitFor({ state: 'hidden' });

    await card.getByRole('button', { name: 'Edit' }).first().click();
    await drawer.getByRole('button', { name: 'Delete connection', exact: true }).click();
    const confirmation = session.page.locator('.ant-popconfirm');
    await confirmation.getByText('Are you sure to delete this connection and all dependent forwards?').waitFor();
    await confirmation.getByRole('button', { name: 'Yes' }).click();
    const deleted = await savedProject(session, 2);
    expect(deleted.connections.map((c) => c.id)).toEqual(['k1']);
    expect(deleted.treeNodes).toEqual([
      { type: 'category', id: 'c', name: 'Staging', children: [forward('kept', 'k1', 'kubernetes')] },
    ]);
    expect(session.callsOf('config_set_project')).toHaveLength(2);
  });
});
