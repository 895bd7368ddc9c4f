/**
 * The page's only way to the native side: the script interface that the desktop shell injects as
 * `window.__HOLVEX__`. Components use this module and never the injected object, so a browser test can
 * supply the same interface.
 */

export interface FileFilter {
  name: string;
  /** Without the dot, e.g. "holvex". */
  extensions: string[];
}

export interface UpdateManifest {
  version: string;
  notes?: string;
  pub_date?: string;
}

export type UpdateCheck = { available: false } | { available: true; manifest: UpdateManifest };

export interface HolvexBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<number>;
  unlisten(id: number): Promise<void>;
  window: {
    minimize(): Promise<void>;
    maximize(): Promise<void>;
    unmaximize(): Promise<void>;
    toggleMaximize(): Promise<void>;
    startDragging(): Promise<void>;
  };
  dialog: {
    message(text: string, options?: { title?: string; kind?: 'error' | 'info' | 'warning' }): Promise<void>;
    open(options?: {
      title?: string;
      filters?: FileFilter[];
      multiple?: boolean;
      directory?: boolean;
    }): Promise<string | string[] | null>;
    save(options?: { title?: string; filters?: FileFilter[] }): Promise<string | null>;
  };
  clipboard: { writeText(text: string): Promise<void>; readText(): Promise<string> };
  shell: { open(url: string): Promise<void> };
  updater: {
    check(): Promise<UpdateCheck>;
    install(): Promise<void>;
  };
}

declare global {
  // Injected by the desktop shell (or a test) before the page's scripts run.
  var __HOLVEX__: HolvexBridge | undefined;
}

function bridge(): HolvexBridge {
  const injected = globalThis.__HOLVEX__;
  if (!injected) throw new Error('the native interface is not available');
  return injected;
}

/** Runs a front-end command; rejects with the command's error value as it came (a text for command errors). */
export function invoke<T>(command: string, args?: Record<string, unknown>): Promise<T> {
  return bridge().invoke(command, args) as Promise<T>;
}

/** Calls the handler with each payload of the named event until `unlisten` is called with the id. */
export function listen(event: string, handler: (payload: unknown) => void): Promise<number> {
  return bridge().listen(event, handler);
}

export function unlisten(id: number): Promise<void> {
  return bridge().unlisten(id);
}

/** The window that runs this page. */
export const appWindow = {
  minimize: () => bridge().window.minimize(),
  maximize: () => bridge().window.maximize(),
  unmaximize: () => bridge().window.unmaximize(),
};

export const dialog = {
  message: (text: string, options?: { title?: string; kind?: 'error' | 'info' | 'warning' }) =>
    bridge().dialog.message(text, options),
  open: (options: { title: string; filters: FileFilter[]; multiple: boolean; directory: boolean }) =>
    bridge().dialog.open(options),
  save: (options: { title: string; filters: FileFilter[] }) => bridge().dialog.save(options),
};

export const clipboard = {
  writeText: (text: string) => bridge().clipboard.writeText(text),
  /** The clipboard's text ("" when it holds none): the window's engine refuses the page's own paste. */
  readText: () => bridge().clipboard.readText(),
};

/** Opens an http(s), mailto or tel URL in the user's default program. */
export const shell = {
  open: (url: string) => bridge().shell.open(url),
};

export const updater = {
  check: () => bridge().updater.check(),
};

/** Framework events the page listens to, besides the commands' `app_event`. */
export const frameworkEvents = {
  resize: 'holvex://resize',
  updateStatus: 'holvex://update-status',
} as const;

export interface UpdateStatusEvent {
  status: 'PENDING' | 'DONE' | 'ERROR' | 'UPTODATE';
  error?: string;
}
