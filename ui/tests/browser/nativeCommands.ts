import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { createInterface } from 'node:readline';

interface Pending {
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
}

/**
 * The real native side: `holvex-commands` runs the command dispatcher with the shared objects of the program,
 * one JSON call per line on its input, replies and events as lines on its output.
 */
export class NativeCommands {
  private readonly child: ChildProcessWithoutNullStreams;
  private readonly pending = new Map<number, Pending>();
  private nextId = 1;
  private readonly exited: Promise<void>;
  stderr = '';

  /** `project` is the `--project` file; given as bytes it may be a path that is not UTF-8. */
  constructor(
    executable: string,
    env: NodeJS.ProcessEnv,
    project: string | Buffer | undefined,
    onEvent: (name: string, payload: unknown) => void,
  ) {
    const [file, args] = commandLine(executable, project);
    this.child = spawn(file, args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
    this.child.stderr.on('data', (chunk: Buffer) => (this.stderr += chunk.toString()));
    this.exited = new Promise((resolve) => this.child.on('exit', () => resolve()));
    void this.exited.then(() => {
      for (const { reject } of this.pending.values()) reject(`holvex-commands ended: ${this.stderr}`);
      this.pending.clear();
    });
    createInterface({ input: this.child.stdout }).on('line', (line) => {
      const message = JSON.parse(line) as { id?: number; ok?: unknown; err?: unknown; event?: string; payload?: unknown };
      if (message.event !== undefined) return onEvent(message.event, message.payload);
      const waiting = this.pending.get(message.id!);
      if (!waiting) return;
      this.pending.delete(message.id!);
      if ('err' in message) waiting.reject(message.err);
      else waiting.resolve(message.ok);
    });
  }

  /** Resolves with the command's reply, rejects with its error value. */
  call(cmd: string, args: unknown): Promise<unknown> {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.child.stdin.write(`${JSON.stringify({ id, cmd, args: args ?? {} })}\n`);
    });
  }

  /** Ends the input, so the tool answers what is outstanding and exits; killed if it takes longer than 5 s. */
  async close(): Promise<void> {
    this.child.stdin.end();
    const timer = setTimeout(() => this.child.kill('SIGKILL'), 5000);
    await this.exited;
    clearTimeout(timer);
  }
}

// Node passes arguments as text only: a path of raw bytes reaches the tool through printf.
function commandLine(executable: string, project: string | Buffer | undefined): [string, string[]] {
  if (project === undefined) return [executable, []];
  if (typeof project === 'string') return [executable, ['--project', project]];
  const escaped = [...project].map((byte) => `\\0${byte.toString(8).padStart(3, '0')}`).join('');
  return ['/bin/sh', ['-c', 'exec "$0" --project "$(printf %b "$1")"', executable, escaped]];
}
