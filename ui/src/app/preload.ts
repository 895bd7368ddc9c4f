import { preloadEditors } from '../editors/deferredEditors';
import { preloadSettingsDialog } from '../settings/SettingsDialog';

/**
 * Fetches the code of the editors and the settings dialog once the page has drawn its first frame (the engine
 * draws no frame while the window is hidden), so that it does not delay the start and is there when first needed.
 */
export function preloadAfterFirstFrame() {
  requestAnimationFrame(() =>
    setTimeout(() => {
      void preloadEditors();
      void preloadSettingsDialog();
    }),
  );
}
