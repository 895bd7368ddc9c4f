import { useEffect } from 'react';
import { listen, unlisten } from '../native';

/** Subscribes to a framework event while mounted; a failure to unsubscribe is ignored. */
export function useFrameworkEvent<T>(event: string, handler: (payload: T) => void): void {
  useEffect(() => {
    const subscription = listen(event, handler as (payload: unknown) => void);
    return () => {
      subscription.then(unlisten).catch(() => {});
    };
  }, [event, handler]);
}
