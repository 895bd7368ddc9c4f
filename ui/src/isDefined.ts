/** True unless the value is null or undefined; a type guard for filtering lists. */
export function isDefined<T>(value: T | null | undefined): value is T {
  return value !== null && value !== undefined;
}
