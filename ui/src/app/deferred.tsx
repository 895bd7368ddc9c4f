import { lazy, Suspense, useState, type ComponentType } from 'react';

/**
 * A dialog or editor whose code comes in a chunk of its own, so the page starts without it. It is rendered from
 * its first opening on (and stays, so that it animates when it closes). `preload` fetches the chunk ahead, so a
 * first opening after it need not wait.
 */
export function deferred<P extends { open: boolean }>(load: () => Promise<ComponentType<P>>) {
  let loading: Promise<{ default: ComponentType<P> }> | undefined;
  const preload = () => (loading ??= load().then((component) => ({ default: component })));
  const Loaded = lazy(preload);
  function Deferred(props: P) {
    const [opened, setOpened] = useState(props.open);
    if (props.open && !opened) setOpened(true);
    if (!opened) return null;
    return (
      <Suspense fallback={null}>
        <Loaded {...props} />
      </Suspense>
    );
  }
  return { Deferred, preload };
}
