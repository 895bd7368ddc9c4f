import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { debounce } from './debounce';

beforeEach(() => vi.useFakeTimers({ now: 0 }));
afterEach(() => vi.useRealTimers());

describe('debounce with leading and trailing edge', () => {
  it.each([
    { case: 'a single call runs once at once', calls: [0], runs: [0] },
    { case: 'calls within the wait run once more after the last', calls: [0, 50, 100], runs: [0, 250] },
    { case: 'a second of calls every 16 ms', calls: Array.from({ length: 63 }, (_, i) => i * 16), runs: [0, 992 + 150] },
    { case: 'calls farther apart than the wait each run at once', calls: [0, 200, 400], runs: [0, 200, 400] },
    { case: 'a call right after the trailing run leads again', calls: [0, 100, 260], runs: [0, 250, 260] },
  ])('$case', ({ calls, runs }) => {
    const ran: number[] = [];
    const debounced = debounce(() => ran.push(Date.now()), 150);
    for (const at of calls) {
      vi.advanceTimersByTime(at - Date.now());
      debounced();
    }
    vi.advanceTimersByTime(1000);
    expect(ran).toEqual(runs);
  });
});
