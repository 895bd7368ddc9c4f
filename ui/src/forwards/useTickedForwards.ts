import { useCallback, useRef, useState } from 'react';
import { getActiveForwards, startForwards } from '../commands';
import type { ForwardNode } from '../model/tree';

/**
 * The ticked list: the ids of the running forwards as the native side last reported them. Requests overlap and
 * their replies may come in any order, so only the reply to the newest request is applied. While a start is
 * unanswered the next tick builds on the set that start asked for, not on the older ticks still shown.
 */
export function useTickedForwards() {
  const [ticked, setTicked] = useState<string[]>([]);
  const newest = useRef(0);
  const requested = useRef<string[] | undefined>(undefined);

  const follow = useCallback((reply: Promise<string[] | undefined>) => {
    const request = ++newest.current;
    void reply.then((running) => {
      if (request !== newest.current) return;
      requested.current = undefined;
      if (running) setTicked(running);
    });
  }, []);

  /** Asks which forwards run, e.g. after a status event. */
  const refresh = useCallback(() => follow(getActiveForwards()), [follow]);

  /** Makes these the running forwards (the complete set, not a difference). */
  const start = (forwards: ForwardNode[]) => {
    requested.current = forwards.map((forward) => forward.id);
    follow(startForwards(forwards));
  };

  /** The set the next tick changes: the newest requested one, else the reported one. */
  const latest = () => requested.current ?? ticked;

  return { ticked, refresh, start, latest };
}
