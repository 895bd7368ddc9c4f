import { atom, type Atom, type Getter, type SetStateAction, type WritableAtom } from 'jotai';
import { unwrap } from 'jotai/utils';
import { showFatalError } from '../fatalError';

export const configurationErrors = {
  title: 'Configuration Error',
  read: 'Failed to read configuration.',
  save: 'Failed to save forwards configuration.',
} as const;

export type ConfigAtom<T> = WritableAtom<T | Promise<T>, [SetStateAction<T>], void> & {
  /** Settles once every save asked for so far has been answered, failed ones included. */
  saved: Atom<Promise<void>>;
};

const pendingForever = <T>() => new Promise<T>(() => {});

/**
 * An atom loaded from and saved to the native side. Reading it the first time calls `getter`; until that answers
 * with a value the atom stays pending (a failure also shows the fatal dialog). The loaded value is never saved
 * back; every change made through the atom calls `setter` with the whole new value. Saves of one atom run one
 * after the other, so the last change is the one that ends up stored even when the native side would handle
 * overlapping saves in any order; `saved` tells when the queue has run dry.
 */
export function configAtomEffect<T>(
  getter: () => Promise<T | null>,
  setter: (value: T) => Promise<unknown>,
): ConfigAtom<T> {
  const loading = atom(async () => {
    try {
      return (await getter()) ?? pendingForever<T>();
    } catch (error) {
      showFatalError({ title: configurationErrors.title, message: configurationErrors.read, error });
      return pendingForever<T>();
    }
  });
  const loaded = unwrap(loading, () => undefined);
  const changed = atom<{ value: T } | undefined>(undefined);
  const lastSave = atom<Promise<void>>(Promise.resolve());

  const current = (get: Getter): T | undefined => get(changed)?.value ?? get(loaded);

  const config = atom(
    (get) => current(get) ?? get(loading),
    (get, set, update: SetStateAction<T>) => {
      const previous = current(get);
      if (previous === undefined) throw new Error('configuration changed before it was loaded');
      const value = update instanceof Function ? update(previous) : update;
      set(changed, { value });
      const save = get(lastSave).then(() => setter(value));
      set(
        lastSave,
        save.then(
          () => {},
          (error: unknown) =>
            showFatalError({ title: configurationErrors.title, message: configurationErrors.save, error }),
        ),
      );
    },
  );
  return Object.assign(config, { saved: atom((get) => get(lastSave)) });
}
