/**
 * Runs `action` at once on the first call, then at most once more, `waitMs` after the last of the calls that
 * followed within the wait (leading and trailing edge).
 */
export function debounce(action: () => void, waitMs: number): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let trailing = false;
  return () => {
    if (timer === undefined) action();
    else {
      trailing = true;
      clearTimeout(timer);
    }
    timer = setTimeout(() => {
      timer = undefined;
      if (trailing) {
        trailing = false;
        action();
      }
    }, waitMs);
  };
}
