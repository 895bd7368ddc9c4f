import type { AppEvent } from '../model/status';
import { useFrameworkEvent } from './useFrameworkEvent';

/** Hands every `app_event` of the native side to the handler (its content: `type` and `payload`). */
export function useAppEvent(handler: (event: AppEvent) => void): void {
  useFrameworkEvent('app_event', handler);
}
