import { lazy, Suspense, useState, type ComponentType } from 'react';

/**
 * A dialog or editor whose code is fetched when it first opens, not with the page: the page starts sooner. Once
 * opened it stays mounted, so it closes with its animation and keeps its state like one that was always there.
 */
export function loadedOnFirstOpen<P extends object>(load: () => Promise<ComponentType<P>>) {
  const Loaded = lazy(async () => ({ default: await load() }));
  return function OnFirstOpen(props: P & { open: boolean }) {
    const [opened, setOpened] = useState(props.open);
    if (props.open && !opened) setOpened(true);
    if (!opened) return null;
    return (
      <Suspense fallback={null}>
        <Loaded {...props} />
      </Suspense>
    );
  };
}
