/**
 * Browser-test harness: the built page in Debian's Chromium, its script interface supplied by the test. Commands
 * go to the real native side (`holvex-commands`, with HOME and the XDG folders in a fresh temporary folder, so
 * settings and project files really change on disk); the window commands, dialogs, window operations, clipboard
 * and updater are recorded and answered by the test.
 */
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, extname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser, type Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, inject } from 'vitest';
import type { AppInfo, ClientWindow } from '../../src/model/app';
import { NativeCommands } from './nativeCommands';

const uiDir = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const distDir = join(uiDir, 'dist');
const outputDir = join(uiDir, 'test-output');
const commandsExecutable = process.env.HOLVEX_COMMANDS ?? resolve(uiDir, '../build/holvex-commands');
const origin = 'http://holvex.localhost';

/** Commands that `holvex-commands` has no window for: answered by the test. */
const windowCommands = [
  'get_app_info',
  'get_window',
  'close_splash',
  'close_window',
  'install_update',
  'show_in_folder',
  'reset_application',
];

/** Answers one call: `args` as the page passed them, `native` forwards a command to the native side. */
export type Answer = (args: unknown[], native: () => Promise<unknown>) => unknown;

export interface Recorded {
  name: string;
  args: unknown[];
  /** Milliseconds on the test's clock when the call arrived and when its answer went back. */
  at: number;
  answeredAt?: number;
}

export interface Paths {
  home: string;
  configDir: string;
  configFile: string;
  defaultProject: string;
}

export interface SessionOptions {
  /** By command name ("config_get_project") or interface call ("dialog.save", "updater.check"). */
  answers?: Record<string, Answer>;
  appInfo?: Partial<AppInfo>;
  window?: Partial<ClientWindow>;
  /** Runs before the native side starts, e.g. to write settings or project files. */
  prepare?: (paths: Paths) => void;
  /** The native side's `--project` file (bytes for a path that is not UTF-8). */
  project?: (paths: Paths) => string | Buffer;
  viewport?: { width: number; height: number };
  /** The page to open; "index.html" unless given. */
  path?: string;
  /** More environment of the native side, e.g. SSH_AUTH_SOCK. */
  env?: Record<string, string>;
  /** Holds back the page's files whose path it answers with a promise, until that settles. */
  holdAsset?: (path: string) => Promise<void> | undefined;
}

/**
 * Connects the test file to the shared browser (started by browserServer.ts) and starts a fresh session per test:
 * returns the function that starts a session; every session is closed after its test.
 */
export function browserSessions(): (options?: SessionOptions) => Promise<Session> {
  let browser: Browser;
  const open: Session[] = [];
  beforeAll(async () => {
    browser = await chromium.connect(inject('browserEndpoint'));
  });
  afterEach(() => Promise.all(open.splice(0).map((session) => session.close())).then(() => {}));
  afterAll(() => browser.close());
  return async (options) => {
    const session = await Session.start(browser, options);
    open.push(session);
    return session;
  };
}

// Runs in the page before its scripts: the script interface as the desktop shell injects it.
function installBridge() {
  type Reply = { ok: unknown } | { err: unknown };
  const w = window as unknown as {
    __holvexCall: (name: string, args: unknown[]) => Promise<Reply>;
    __holvexEmit: (event: string, payload: unknown) => void;
    __HOLVEX__: unknown;
  };
  const call = async (name: string, ...args: unknown[]) => {
    const reply = await w.__holvexCall(name, args);
    if ('err' in reply) throw reply.err;
    return reply.ok;
  };
  const handlers = new Map<number, { event: string; handler: (payload: unknown) => void }>();
  let nextId = 1;
  w.__holvexEmit = (event, payload) => {
    for (const listener of handlers.values()) if (listener.event === event) listener.handler(payload);
  };
  const group = (prefix: string, names: string[]) =>
    Object.freeze(Object.fromEntries(names.map((n) => [n, (...args: unknown[]) => call(`${prefix}.${n}`, ...args)])));
  w.__HOLVEX__ = Object.freeze({
    invoke: (command: string, args?: unknown) => call('invoke', command, args),
    listen: async (event: string, handler: (payload: unknown) => void) => {
      const id = nextId++;
      handlers.set(id, { event, handler });
      return id;
    },
    unlisten: async (id: number) => void handlers.delete(id),
    window: group('window', ['minimize', 'maximize', 'unmaximize', 'toggleMaximize', 'startDragging']),
    dialog: group('dialog', ['message', 'open', 'save']),
    clipboard: group('clipboard', ['writeText', 'readText']),
    shell: group('shell', ['open']),
    updater: group('updater', ['check', 'install']),
  });
}

const contentTypes: Record<string, string> = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.png': 'image/png',
};

export class Session {
  readonly calls: Recorded[] = [];
  private readonly started = performance.now();

  private constructor(
    readonly page: Page,
    readonly paths: Paths,
    private readonly native: NativeCommands,
  ) {}

  static async start(browser: Browser, options: SessionOptions = {}): Promise<Session> {
    const home = mkdtempSync(join(tmpdir(), 'holvex-ui-'));
    const configDir = join(home, 'config', 'holvex', 'app', 'config');
    const paths: Paths = {
      home,
      configDir,
      configFile: join(configDir, 'config.json'),
      defaultProject: join(configDir, 'default.holvex'),
    };
    mkdirSync(configDir, { recursive: true });
    options.prepare?.(paths);
    const env = {
      PATH: process.env.PATH,
      HOME: home,
      XDG_CONFIG_HOME: join(home, 'config'),
      XDG_DATA_HOME: join(home, 'data'),
      XDG_CACHE_HOME: join(home, 'cache'),
      HOLVEX_LOG: 'off',
      ...options.env,
    };
    let session: Session | undefined;
    const native = new NativeCommands(commandsExecutable, env, options.project?.(paths), (event, payload) =>
      void session?.emit(event, payload),
    );
    const context = await browser.newContext({ viewport: options.viewport ?? { width: 1200, height: 800 } });
    session = new Session(await context.newPage(), paths, native);
    // Fails a step with its own message well before the test's time runs out.
    session.page.setDefaultTimeout(10_000);
    try {
      await session.wire(options);
      await session.page.goto(`${origin}/${options.path ?? 'index.html'}`, { waitUntil: 'commit', timeout: 30_000 });
    } catch (error) {
      await session.close();
      throw error;
    }
    return session;
  }

  private async wire(options: SessionOptions) {
    const defaults: Record<string, Answer> = {
      get_app_info: () => ({
        version: '1.2.3',
        commit: 'abc1234',
        platform: 'Linux',
        configPath: this.paths.configFile,
        isDebug: false,
        ...options.appInfo,
      }),
      get_window: () => ({ width: 1200, height: 800, isMaximized: false, hasNativeTitlebar: false, ...options.window }),
      'updater.check': () => ({ available: false }),
      'dialog.open': () => null,
      'dialog.save': () => null,
      'clipboard.readText': () => '',
    };
    const answers = { ...defaults, ...options.answers };
    const context = this.page.context();
    await context.route(`${origin}/**`, async (route) => {
      const path = new URL(route.request().url()).pathname;
      await options.holdAsset?.(path);
      const file = join(distDir, path);
      await route.fulfill({ body: readFileSync(file), contentType: contentTypes[extname(file)] ?? 'application/octet-stream' });
    });
    await context.exposeBinding('__holvexCall', async (_source, name: string, args: unknown[]) => {
      const [key, callArgs, forward] =
        name === 'invoke'
          ? [args[0] as string, [args[1]], () => this.native.call(args[0] as string, args[1])]
          : [name, args, () => Promise.reject(`${name} is not a command`)];
      const record: Recorded = { name: key, args: callArgs, at: this.now() };
      this.calls.push(record);
      const answer = answers[key] ?? (windowCommands.includes(key) || name !== 'invoke' ? () => null : undefined);
      try {
        return { ok: (await (answer ? answer(callArgs, forward) : forward())) ?? null };
      } catch (err) {
        return { err };
      } finally {
        record.answeredAt = this.now();
      }
    });
    await context.addInitScript(installBridge);
  }

  now(): number {
    return performance.now() - this.started;
  }

  callsOf(name: string): Recorded[] {
    return this.calls.filter((call) => call.name === name);
  }

  /** Waits (at most `timeoutMs`) until `name` was called `count` times; returns those calls. */
  async waitForCalls(name: string, count = 1, timeoutMs = 15_000): Promise<Recorded[]> {
    await waitUntil(() => this.callsOf(name).length >= count, timeoutMs, `${count} call(s) of ${name}`);
    return this.callsOf(name);
  }

  /** Waits like `waitForCalls`, and then until those calls have been answered (a save has then been written). */
  async waitForAnswers(name: string, count = 1, timeoutMs = 15_000): Promise<Recorded[]> {
    await waitUntil(
      () => this.callsOf(name).filter((call) => call.answeredAt !== undefined).length >= count,
      timeoutMs,
      `${count} answer(s) to ${name}`,
    );
    return this.callsOf(name);
  }

  /** Hands an event to the page's listeners, as the native side emits it. */
  emit(event: string, payload: unknown): Promise<void> {
    return this.page.evaluate(([e, p]) => (window as unknown as { __holvexEmit: (e: string, p: unknown) => void }).__holvexEmit(e, p), [
      event,
      payload,
    ] as const);
  }

  readJson(path: string): unknown {
    return JSON.parse(readFileSync(path, 'utf8'));
  }

  /** Nothing of the page is shown: the root holds no text and no element of the screens. */
  isBlank(): Promise<boolean> {
    return this.page
      .locator('#root')
      .evaluate((root) => (root as HTMLElement).innerText.trim() === '' && !root.querySelector('header, img, button, input'));
  }

  /** The page's visible notifications, as "title: description" texts. */
  notifications(): Promise<string[]> {
    return this.page
      .locator('.ant-notification-notice')
      .evaluateAll((notices) =>
        notices.map((n) =>
          [n.querySelector('.ant-notification-notice-title'), n.querySelector('.ant-notification-notice-description')]
            .map((part) => part?.textContent ?? '')
            .filter((text) => text !== '')
            .join(': '),
        ),
      );
  }

  async screenshot(name: string): Promise<void> {
    mkdirSync(outputDir, { recursive: true });
    await this.page.screenshot({ path: join(outputDir, `${name}.png`) });
  }

  async close(): Promise<void> {
    await this.page.context().close();
    await this.native.close();
    rmSync(this.paths.home, { recursive: true, force: true });
  }
}

export async function waitUntil(condition: () => boolean, timeoutMs: number, what: string): Promise<void> {
  const deadline = performance.now() + timeoutMs;
  while (!condition()) {
    if (performance.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await delay(10);
  }
}

/** Writes the settings file with these user settings (the other keys take their defaults). */
export function writeSettings(paths: Paths, settings: Record<string, boolean>): void {
  writeFileSync(paths.configFile, JSON.stringify({ settings }));
}

export function delay(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

export function deferred() {
  let release!: () => void;
  const released = new Promise<void>((resolve) => (release = resolve));
  return { release, released };
}
