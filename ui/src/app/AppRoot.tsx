import { useAtomValue } from 'jotai';
import { AppContextMenu } from '../layout/AppContextMenu';
import { MainLayout } from '../layout/MainLayout';
import { loadedOnFirstOpen } from '../loadedOnFirstOpen';
import { appSettingsState, settingsModalVisibleState } from '../state/atoms';
import {
  useAppInfoLoading,
  useSplashClosing,
  useStartupUpdate,
  useUpdateStatusNotifications,
  useWindowInfo,
} from './startup';

const SettingsModal = loadedOnFirstOpen(() => import('../settings/SettingsModal').then((m) => m.SettingsModal));

export function AppRoot() {
  const settings = useAtomValue(appSettingsState);
  const settingsOpen = useAtomValue(settingsModalVisibleState);
  useAppInfoLoading();
  useWindowInfo();
  useUpdateStatusNotifications();
  useSplashClosing();
  useStartupUpdate(settings);
  return (
    <>
      <AppContextMenu>
        <MainLayout />
      </AppContextMenu>
      <SettingsModal open={settingsOpen} />
    </>
  );
}
