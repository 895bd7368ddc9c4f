import { useAtomValue } from 'jotai';
import { deferred } from '../app/deferred';
import { settingsModalVisibleState } from '../state/atoms';

const settingsModal = deferred(() => import('./SettingsModal').then((module) => module.SettingsModal));

export const preloadSettingsDialog = settingsModal.preload;

/** The settings dialog, whose code loads when it first opens (or earlier through `preloadSettingsDialog`). */
export function SettingsDialog() {
  const open = useAtomValue(settingsModalVisibleState);
  return <settingsModal.Deferred open={open} />;
}
