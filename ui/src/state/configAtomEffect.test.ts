import { createStore } from 'jotai';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../testing/fakeBridge';
import { configAtomEffect } from './configAtomEffect';

interface Value {
  n: number;
  tag: string;
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const delay = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge(async () => null);
});

/** A native side whose saves are recorded; `stored` is what the last finished save wrote. */
function nativeSide(initial: Value | null, saveDelays: number[] = []) {
  const side = { saves: [] as Value[], stored: initial, saving: 0, overlapped: false };
  const getter = async () => initial;
  const setter = async (value: Value) => {
    side.saves.push(value);
    side.overlapped ||= side.saving > 0;
    side.saving += 1;
    await delay(saveDelays[side.saves.length - 1] ?? 0);
    side.saving -= 1;
    side.stored = value;
  };
  return { side, getter, setter };
}

describe('configAtomEffect', () => {
  it('takes the loaded value without saving it back', async () => {
    const { side, getter, setter } = nativeSide({ n: 1, tag: 'a' });
    const store = createStore();
    const state = configAtomEffect(getter, setter);
    expect(await store.get(state)).toEqual({ n: 1, tag: 'a' });
    await settle();
    expect(store.get(state)).toEqual({ n: 1, tag: 'a' });
    expect(side.saves).toEqual([]);
  });

  it('saves every change whole, at once and in order', async () => {
    const { side, getter, setter } = nativeSide({ n: 1, tag: 'a' });
    const store = createStore();
    const state = configAtomEffect(getter, setter);
    await store.get(state);
    store.set(state, (v) => ({ ...v, n: 2 }));
    store.set(state, { n: 2, tag: 'b' });
    store.set(state, (v) => ({ ...v, n: 3 }));
    expect(store.get(state)).toEqual({ n: 3, tag: 'b' });
    await vi.waitFor(() => expect(side.saves).toHaveLength(3));
    expect(side.saves).toEqual([
      { n: 2, tag: 'a' },
      { n: 2, tag: 'b' },
      { n: 3, tag: 'b' },
    ]);
  });

  it('stores the last change when an earlier save is slower', async () => {
    const { side, getter, setter } = nativeSide({ n: 0, tag: 'a' }, [40, 0, 10]);
    const store = createStore();
    const state = configAtomEffect(getter, setter);
    await store.get(state);
    for (const n of [1, 2, 3]) store.set(state, (v) => ({ ...v, n }));
    await vi.waitFor(() => expect(side.saves.length === 3 && side.saving === 0).toBe(true), { timeout: 5000 });
    expect(side.saves.map((v) => v.n)).toEqual([1, 2, 3]);
    expect(side.overlapped).toBe(false);
    expect(side.stored).toEqual({ n: 3, tag: 'a' });
  });

  it('saves of two atoms do not wait for each other', async () => {
    const started: string[] = [];
    const store = createStore();
    const project = configAtomEffect(
      async () => ({ n: 0, tag: 'project' }),
      (value: Value) => (started.push(value.tag), new Promise<void>(() => {})),
    );
    const settings = configAtomEffect(
      async () => ({ n: 0, tag: 'settings' }),
      async (value: Value) => void started.push(value.tag),
    );
    await Promise.all([store.get(project), store.get(settings)]);
    store.set(project, (v) => ({ ...v, n: 1 }));
    store.set(settings, (v) => ({ ...v, n: 1 }));
    await settle();
    expect(started).toEqual(['project', 'settings']);
  });

  it.each([
    { case: 'a failed load', getter: () => Promise.reject('boom'), dialog: true },
    { case: 'an empty answer', getter: () => Promise.resolve(null), dialog: false },
  ])('stays pending after $case', async ({ getter, dialog }) => {
    const store = createStore();
    const state = configAtomEffect<Value>(getter, async () => {});
    const read = store.get(state);
    expect(read).toBeInstanceOf(Promise);
    const outcome = await Promise.race([read, delay(20).then(() => 'pending')]);
    expect(outcome).toBe('pending');
    expect(bridge.messages).toEqual(
      dialog
        ? [
            {
              text: 'Failed to read configuration.\n\nError: "boom"\n\nPlease restart the app.',
              options: { title: 'Configuration Error', kind: 'error' },
            },
          ]
        : [],
    );
    expect(() => store.set(state, { n: 1, tag: 'x' })).toThrow();
  });

  it('keeps a change whose save failed and saves the next one again', async () => {
    let failing = true;
    const saves: Value[] = [];
    const store = createStore();
    const state = configAtomEffect<Value>(
      async () => ({ n: 0, tag: 'a' }),
      async (value) => {
        saves.push(value);
        if (failing) throw 'could not write config file';
      },
    );
    await store.get(state);
    store.set(state, { n: 1, tag: 'a' });
    await settle();
    expect(store.get(state)).toEqual({ n: 1, tag: 'a' });
    expect(bridge.messages).toEqual([
      {
        text: 'Failed to save forwards configuration.\n\nError: "could not write config file"\n\nPlease restart the app.',
        options: { title: 'Configuration Error', kind: 'error' },
      },
    ]);
    failing = false;
    store.set(state, { n: 2, tag: 'a' });
    await settle();
    expect(saves).toEqual([
      { n: 1, tag: 'a' },
      { n: 2, tag: 'a' },
    ]);
    expect(bridge.messages).toHaveLength(1);
  });
});
