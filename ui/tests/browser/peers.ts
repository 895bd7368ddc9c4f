/**
 * Real peers for the browser tests, on loopback: OpenSSH's sshd with a key in a real ssh-agent, the asyncssh
 * server for password logins, the project's test Kubernetes API server, and plain TCP echo servers. Every peer
 * is stopped by `stopAll` (called after the test file).
 */
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createConnection, createServer, type Server } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { afterAll } from 'vitest';

const repoDir = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');
// The test tools are built next to holvex-commands.
const buildDir = process.env.HOLVEX_COMMANDS ? dirname(process.env.HOLVEX_COMMANDS) : join(repoDir, 'build');
const startLimitMs = 20_000;

export interface Sshd {
  port: number;
}

export interface PausableSshd extends Sshd {
  /** Stops the server process, so that new connections wait for their greeting, until `resume`. */
  pause(): void;
  resume(): void;
}

export interface Agent {
  socket: string;
}

export interface ClusterSetup {
  namespaces: string[];
  users: { token: string; name: string; rights?: { verb: string; resource: string; namespace?: string }[] }[];
  objects: { resource: string; object: unknown }[];
  backends: { namespace: string; pod: string; port: number; backend: number }[];
}

export interface Cluster {
  /** Kubeconfig files by the user's token. */
  kubeconfigs: Record<string, string>;
}

/**
 * The peers of one test file. `peers()` registers their stop after the file's tests.
 */
export class Peers {
  private readonly children: ChildProcess[] = [];
  private readonly servers: Server[] = [];
  readonly dir = mkdtempSync(join(tmpdir(), 'holvex-peers-'));

  /** An ssh-agent holding one new ed25519 key; its public key in `authorizedKeys`. */
  async agent(): Promise<Agent & { publicKey: string }> {
    const socket = join(this.dir, 'agent.sock');
    this.track(spawn('/usr/bin/ssh-agent', ['-D', '-a', socket], { stdio: 'ignore' }));
    const key = join(this.dir, 'id_ed25519');
    run('/usr/bin/ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-f', key]);
    await until(() => run('/usr/bin/ssh-add', [key], { SSH_AUTH_SOCK: socket }, false), 'ssh-agent');
    return { socket, publicKey: readFileSync(`${key}.pub`, 'utf8') };
  }

  /** OpenSSH's sshd letting root in with the given public key (no passwords), forwarding allowed. */
  async sshd(publicKey: string): Promise<PausableSshd> {
    const dir = join(this.dir, 'sshd');
    mkdirSync(dir, { recursive: true });
    mkdirSync('/run/sshd', { recursive: true });
    run('/usr/bin/ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-f', join(dir, 'host_ed25519')]);
    writeFileSync(join(dir, 'authorized_keys'), publicKey);
    writeFileSync(
      join(dir, 'sshd_config'),
      [
        `HostKey ${join(dir, 'host_ed25519')}`,
        'ListenAddress 127.0.0.1',
        'UsePAM no',
        'StrictModes no',
        'PidFile none',
        'PermitRootLogin prohibit-password',
        'PasswordAuthentication no',
        'KbdInteractiveAuthentication no',
        'AllowTcpForwarding yes',
        `AuthorizedKeysFile ${join(dir, 'authorized_keys')}`,
        '',
      ].join('\n'),
    );
    // The port is free when chosen, but may be taken before sshd binds it: a few tries.
    for (let attempt = 0; ; attempt++) {
      const port = await freePort();
      const sshd = spawn('/usr/sbin/sshd', ['-D', '-e', '-f', join(dir, 'sshd_config'), '-o', `Port=${port}`], {
        stdio: ['ignore', 'ignore', 'pipe'],
      });
      this.track(sshd);
      const listening = await firstLine(sshd, (line) => line.startsWith('Server listening on 127.0.0.1'));
      if (listening) return { port, pause: () => sshd.kill('SIGSTOP'), resume: () => sshd.kill('SIGCONT') };
      if (attempt === 4) throw new Error('sshd did not start');
    }
  }

  /** The asyncssh server accepting one user by password only. */
  async passwordServer(user: string, password: string): Promise<Sshd> {
    const server = spawn(
      '/usr/bin/python3',
      [join(repoDir, 'tests/support/asyncssh_server.py'), '--auth', 'password', '--user', user, '--password', password],
      { stdio: ['ignore', 'pipe', 'ignore'] },
    );
    this.track(server);
    const line = await firstLine(server, (text) => text.startsWith('PORT '), 'stdout');
    if (!line) throw new Error('the asyncssh server did not start');
    return { port: Number(line.slice(5)) };
  }

  /** The test Kubernetes API server holding the setup; its kubeconfigs written to files. */
  async cluster(setup: ClusterSetup): Promise<Cluster> {
    const file = join(this.dir, 'cluster.json');
    writeFileSync(file, JSON.stringify(setup));
    const server = spawn(join(buildDir, 'holvex-kube-api-server'), [file], { stdio: ['pipe', 'pipe', 'inherit'] });
    this.track(server);
    const line = await firstLine(server, () => true, 'stdout');
    if (!line) throw new Error('the test Kubernetes API server did not start');
    const texts = (JSON.parse(line) as { kubeconfigs: Record<string, string> }).kubeconfigs;
    const kubeconfigs = Object.fromEntries(
      Object.entries(texts).map(([token, text]) => {
        const path = join(this.dir, `${token}.kubeconfig`);
        writeFileSync(path, text);
        return [token, path];
      }),
    );
    return { kubeconfigs };
  }

  /** A TCP server on 127.0.0.1 that sends back what it receives; its port. */
  async echo(): Promise<number> {
    const server = createServer((socket) => socket.pipe(socket));
    return this.listen(server);
  }

  /** A port held by a listener of ours, so that binding it fails with "address in use". */
  async heldPort(): Promise<number> {
    return this.listen(createServer(() => {}));
  }

  private async listen(server: Server): Promise<number> {
    this.servers.push(server);
    await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
    return (server.address() as { port: number }).port;
  }

  private track(child: ChildProcess) {
    this.children.push(child);
  }

  async stopAll(): Promise<void> {
    await Promise.all(
      this.children.map(
        (child) =>
          new Promise<void>((done) => {
            if (child.exitCode !== null || child.signalCode !== null) return done();
            child.once('exit', () => done());
            // A paused server only ends once it runs again.
            child.kill('SIGCONT');
            child.kill('SIGTERM');
          }),
      ),
    );
    await Promise.all(this.servers.map((server) => new Promise((done) => server.close(done))));
    rmSync(this.dir, { recursive: true, force: true });
  }
}

/** The peers of this test file, stopped after its tests. */
export function peers(): Peers {
  const all = new Peers();
  afterAll(() => all.stopAll());
  return all;
}

/** A port that was free a moment ago. */
export async function freePort(): Promise<number> {
  const server = createServer();
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
  const { port } = server.address() as { port: number };
  await new Promise((done) => server.close(done));
  return port;
}

/**
 * Sends the bytes to 127.0.0.1:port and resolves with as many bytes as came back, at most 10 s later. The
 * connection is then dropped, not half-closed: a Kubernetes port-forward cannot carry a half-close.
 */
export function roundTrip(port: number, payload: Buffer): Promise<Buffer> {
  return new Promise((done, fail) => {
    const chunks: Buffer[] = [];
    let received = 0;
    const socket = createConnection({ host: '127.0.0.1', port }, () => socket.write(payload));
    const finish = () => {
      clearTimeout(timer);
      socket.destroy();
      done(Buffer.concat(chunks));
    };
    const timer = setTimeout(finish, 10_000);
    socket.on('data', (chunk: Buffer) => {
      chunks.push(chunk);
      received += chunk.length;
      if (received >= payload.length) finish();
    });
    socket.on('close', finish);
    socket.on('error', (error) => {
      clearTimeout(timer);
      fail(error);
    });
  });
}

function run(file: string, args: string[], env: Record<string, string> = {}, check = true): boolean {
  const result = spawnSync(file, args, { env: { ...process.env, ...env }, stdio: 'pipe', timeout: startLimitMs });
  if (check && result.status !== 0) throw new Error(`${file} failed: ${result.stderr.toString()}`);
  return result.status === 0;
}

async function until(condition: () => boolean, what: string): Promise<void> {
  const deadline = performance.now() + startLimitMs;
  while (!condition()) {
    if (performance.now() > deadline) throw new Error(`${what} did not start`);
    await new Promise((done) => setTimeout(done, 20));
  }
}

/** The first line of the child's output that matches, or undefined when it exits or 20 s pass first. */
function firstLine(
  child: ChildProcess,
  matches: (line: string) => boolean,
  stream: 'stdout' | 'stderr' = 'stderr',
): Promise<string | undefined> {
  return new Promise((done) => {
    const lines = createInterface({ input: child[stream]! });
    const finish = (line: string | undefined) => {
      clearTimeout(timer);
      lines.removeAllListeners('line');
      done(line);
    };
    const timer = setTimeout(() => finish(undefined), startLimitMs);
    lines.on('line', (line) => matches(line) && finish(line));
    child.once('exit', () => finish(undefined));
  });
}
