import { useAtomValue } from 'jotai';
import { AppContextMenu } from '../layout/AppContextMenu';
import { MainLayout } from '../layout/MainLayout';
import type { AppSettings } from '../model/settings';
import { SettingsDialog } from '../settings/SettingsDialog';
import { appSettingsState } from '../state/atoms';
import {
  useAppInfoLoading,
  useSplashClosing,
  useStartupUpdate,
  useUpdateStatusNotifications,
  useWindowInfo,
} from './startup';

/** The start-up effects, in a component of their own: the answers they wait for do not render the page again. */
function StartupEffects({ settings }: { settings: AppSettings }) {
  useAppInfoLoading();
  useWindowInfo();
  useUpdateStatusNotifications();
  useSplashClosing();
  useStartupUpdate(settings);
  return null;
}

export function AppRoot() {
  const settings = useAtomValue(appSettingsState);
  return (
    <>
      <AppContextMenu>
        <MainLayout />
      </AppContextMenu>
      <SettingsDialog />
      <StartupEffects settings={settings} />
    </>
  );
}
