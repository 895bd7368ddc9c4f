import { randomBytes } from 'node:crypto';
import { beforeAll, describe, expect, it } from 'vitest';
import type { SshConnection } from '../../src/model/connection';
import type { ForwardNode, SshForwardItem, TreeNode } from '../../src/model/tree';
import { choose, editor, field, savedProject, settled, tickLook, treeEntry, writeProject } from './editing';
import { browserSessions, deferred, type Answer, type Session } from './harness';
import { freePort, peers, roundTrip, type Agent, type PausableSshd } from './peers';

const start = browserSessions();
const peer = peers();
let agent: Agent;
let sshd: PausableSshd;
let echo: number;

beforeAll(async () => {
  const withKey = await peer.agent();
  agent = withKey;
  sshd = await peer.sshd(withKey.publicKey);
  echo = await peer.echo();
});

const hop = () => ({ host: '127.0.0.1', port: sshd.port, user: 'root', authentication: { type: 'sshagent' as const } });
const jumpHost = (): SshConnection => ({ type: 'ssh', id: 'jump', name: 'jump host', connections: [hop(), hop()] });

const sshItem = (id: string, localPorts: number[], connectionId = 'jump'): SshForwardItem => ({
  type: 'forward',
  forwardType: 'ssh',
  id,
  name: id,
  connectionId,
  forwards: localPorts.map((localPort) => ({ localPort, localHost: null, remotePort: echo, remoteHost: null })),
});

/** A session on a project with these nodes and the jump host, its forwards reaching the test's sshd. */
const startWith = (treeNodes: TreeNode[], expandedTreeNodes: string[] = [], answers: Record<string, Answer> = {}) =>
  start({
    env: { SSH_AUTH_SOCK: agent.socket },
    answers: { ssh_open_terminal: () => null, 'shell.open': () => null, ...answers },
    prepare: (paths) => writeProject(paths, { connections: [jumpHost()], treeNodes, expandedTreeNodes }),
  });

const requested = (session: Session) =>
  session.callsOf('start_forwards').map((call) => (call.args[0] as { forwards: ForwardNode[] }).forwards.map((f) => f.id));

async function passes(port: number) {
  const payload = randomBytes(256 * 1024);
  expect((await roundTrip(port, payload)).equals(payload)).toBe(true);
}

describe('forwards panel', () => {
  it('a forward made in the editor spins while its hops connect, then runs, links to its port and carries bytes', async () => {
    const localPort = await freePort();
    const session = await startWith([]);
    await session.page.getByRole('button', { name: 'New Forward' }).first().click();
    const drawer = editor(session, 'Create Forward');
    await drawer.getByLabel('Name').fill('echo');
    await choose(drawer, 'Connection', 'jump host');
    await field(drawer, 'Local port').locator('input').fill(String(localPort));
    await field(drawer, 'Remote port').locator('input').fill(String(echo));
    await drawer.getByRole('button', { name: 'Create' }).click();
    const stored = await savedProject(session);
    expect(stored.treeNodes).toEqual([
      {
        type: 'forward',
        forwardType: 'ssh',
        id: expect.stringMatching(/^[A-Za-z0-9_-]{21}$/),
        name: 'echo',
        connectionId: 'jump',
        forwards: [{ localPort, localHost: null, remotePort: echo, remoteHost: null }],
      },
    ]);

    // While the server is paused the hops cannot connect: the forward spins.
    const entry = treeEntry(session, 'echo');
    sshd.pause();
    try {
      await entry.locator('.ant-tree-checkbox').click();
      await entry.locator('.ant-spin-spinning').waitFor();
      expect(await tickLook(entry)).toBe('ticked disabled');
      await session.screenshot('forwards-spinning');
    } finally {
      sshd.resume();
    }
    const link = entry.getByRole('button', { name: `link ${localPort}` });
    await link.waitFor();
    expect(await entry.locator('.ant-spin-spinning').count()).toBe(0);
    expect(await tickLook(entry)).toBe('ticked');
    await passes(localPort);

    await link.click();
    await entry.getByRole('button', { name: 'terminal' }).click();
    await session.waitForCalls('ssh_open_terminal');
    expect(session.callsOf('shell.open').map((call) => call.args)).toEqual([[`http://localhost:${localPort}`]]);
    expect(session.callsOf('ssh_open_terminal')[0]!.args).toEqual([{ connection: jumpHost() }]);
    expect(requested(session)).toHaveLength(1);

    // Unticking the last one stops every forward.
    await entry.locator('.ant-tree-checkbox').click();
    await session.waitForAnswers('start_forwards', 2);
    expect(requested(session)[1]).toEqual([]);
    await expect.poll(() => tickLook(entry)).toBe('unticked');
    await expect(roundTrip(localPort, Buffer.from('gone'))).rejects.toThrow('ECONNREFUSED');
  });

  it('ticking a category starts what it can; a held port ends unticked with its error, a missing connection stays disabled', async () => {
    const free = await freePort();
    const held = await peer.heldPort();
    const session = await startWith(
      [
        {
          type: 'category',
          id: 'team',
          name: 'Team',
          children: [sshItem('web', [free]), sshItem('held', [held]), sshItem('orphan', [free], 'gone')],
        },
      ],
      ['team'],
    );
    const category = treeEntry(session, 'Team');
    await category.locator('.ant-tree-checkbox').click();
    const pill = treeEntry(session, 'held').getByRole('button', { name: 'Port already in use' });
    await pill.waitFor();
    await treeEntry(session, 'web').getByRole('button', { name: `link ${free}` }).waitFor();
    expect(requested(session)).toEqual([['web', 'held']]);
    await expect.poll(() => tickLook(treeEntry(session, 'held'))).toBe('unticked');
    expect(await tickLook(treeEntry(session, 'web'))).toBe('ticked');
    expect(await tickLook(category)).toBe('partly');
    const orphan = treeEntry(session, 'orphan');
    expect(await tickLook(orphan)).toBe('unticked disabled');
    const missing = orphan.getByText('Connection not found');
    expect(await missing.evaluate((e) => getComputedStyle(e).color)).toBe('rgb(239, 68, 68)');
    const connection = treeEntry(session, 'web').getByText('jump host');
    expect(await connection.evaluate((e) => getComputedStyle(e).color)).toBe('rgb(107, 114, 128)');

    await session.screenshot('forwards-active-and-error');
    await pill.hover();
    const popover = session.page.locator('.ant-popover:visible');
    await popover.waitFor();
    expect(await popover.locator('.ant-popover-title').innerText()).toBe('Port already in use');
    expect(await popover.locator('.ant-popover-content').innerText()).toBe(`address already in use: 127.0.0.1:${held}`);
    expect(await popover.evaluate((e) => getComputedStyle(e).maxWidth)).toBe('320px');
    await settled(popover);
    await session.screenshot('forwards-error-popover');
    // Hovering and clicking the pill changes no tick.
    await pill.click();
    expect(requested(session)).toHaveLength(1);
  });

  it('two ticks before the first reply start both, and the older reply, answered last, changes nothing', async () => {
    const [first, second] = [await freePort(), await freePort()];
    const held = deferred();
    let starts = 0;
    const session = await startWith([sshItem('one', [first]), sshItem('two', [second])], [], {
      // The first start is carried out at once, but its reply comes back only after the second one's; the
      // questions the status events raise meanwhile are answered only then too.
      start_forwards: async (_args, native) => {
        const reply = await native();
        if (++starts === 1) await held.released;
        return reply;
      },
      get_active_forwards: async (_args, native) => {
        const reply = await native();
        await held.released;
        return reply;
      },
    });
    await treeEntry(session, 'one').locator('.ant-tree-checkbox').click();
    await session.waitForCalls('start_forwards');
    await treeEntry(session, 'two').locator('.ant-tree-checkbox').click();
    await session.waitForAnswers('start_forwards', 1);
    held.release();
    await session.waitForAnswers('start_forwards', 2);
    expect(requested(session)).toEqual([['one'], ['one', 'two']]);
    await treeEntry(session, 'one').getByRole('button', { name: `link ${first}` }).waitFor();
    await treeEntry(session, 'two').getByRole('button', { name: `link ${second}` }).waitFor();
    expect([await tickLook(treeEntry(session, 'one')), await tickLook(treeEntry(session, 'two'))]).toEqual([
      'ticked',
      'ticked',
    ]);
    await passes(first);
    await passes(second);
  });

  it('up to three links are buttons, more are one "open" menu', async () => {
    const ports = await Promise.all([1, 2, 3, 4, 5, 6, 7].map(() => freePort()));
    const session = await startWith([sshItem('three', ports.slice(0, 3)), sshItem('four', ports.slice(3))]);
    await treeEntry(session, 'three').locator('.ant-tree-checkbox').click();
    await treeEntry(session, 'three').getByRole('button', { name: 'terminal' }).waitFor();
    await treeEntry(session, 'four').locator('.ant-tree-checkbox').click();
    const open = treeEntry(session, 'four').getByRole('button', { name: 'link open' });
    await open.waitFor();
    expect(requested(session)).toEqual([['three'], ['three', 'four']]);
    const links = await treeEntry(session, 'three').getByRole('button', { name: /^link / }).allInnerTexts();
    expect(links).toEqual(ports.slice(0, 3).map(String));
    await open.click();
    const menu = session.page.locator('.ant-dropdown-menu:visible');
    await menu.waitFor();
    expect(await menu.locator('.ant-dropdown-menu-item').allInnerTexts()).toEqual(ports.slice(3).map(String));
    await session.screenshot('forwards-links-menu');
    await menu.getByText(String(ports[5]), { exact: true }).click();
    await session.waitForCalls('shell.open');
    expect(session.callsOf('shell.open')[0]!.args).toEqual([`http://localhost:${ports[5]}`]);
    expect(requested(session)).toHaveLength(2);
    await passes(ports[6]!);
  });
});
