import { createStore, type Atom } from 'jotai';
import { appSettingsState, projectState } from '../state/atoms';

export type Store = ReturnType<typeof createStore>;

async function untilLoaded<T>(store: Store, atom: Atom<T | Promise<T>>) {
  for (let value = store.get(atom); value instanceof Promise; value = store.get(atom)) await value;
}

/**
 * A store holding the settings and then the project, loaded in that order. The page renders once both are there:
 * a first render that waited for them would show the empty fallback, and the view library reveals what replaces a
 * fallback no sooner than 300 ms after the fallback appeared, which would hold the whole start back. A load that
 * fails never settles, so the page stays empty behind its fatal dialog.
 */
export async function loadedStore(): Promise<Store> {
  const store = createStore();
  await untilLoaded(store, appSettingsState);
  await untilLoaded(store, projectState);
  return store;
}
