import type { HolvexBridge } from '../native';

export interface FakeBridge {
  /** The texts and options of the native message dialogs shown. */
  messages: { text: string; options: unknown }[];
  /** The commands invoked, with their arguments. */
  calls: { command: string; args: unknown }[];
}

/**
 * Installs a script interface for logic tests that records dialogs and answers commands with `answer`.
 * (The browser tests bridge the same interface to the real native side.)
 */
export function installFakeBridge(answer: (command: string, args: unknown) => Promise<unknown>): FakeBridge {
  const fake: FakeBridge = { messages: [], calls: [] };
  const bridge: Partial<HolvexBridge> = {
    invoke: (command, args) => {
      fake.calls.push({ command, args });
      return answer(command, args);
    },
    dialog: {
      message: async (text, options) => {
        fake.messages.push({ text, options });
      },
      open: async () => null,
      save: async () => null,
    },
  };
  globalThis.__HOLVEX__ = bridge as HolvexBridge;
  return fake;
}
