import { useAtomValue } from 'jotai';
import { Suspense } from 'react';
import { AppContextMenu } from '../layout/AppContextMenu';
import { MainLayout } from '../layout/MainLayout';
import { SettingsModal } from '../settings/SettingsModal';
import { appSettingsState } from '../state/atoms';
import {
  useAppInfoLoading,
  useSplashClosing,
  useStartupUpdate,
  useUpdateStatusNotifications,
  useWindowInfo,
} from './startup';

export function AppRoot() {
  const settings = useAtomValue(appSettingsState);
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
      <Suspense fallback={null}>
        <SettingsModal />
      </Suspense>
    </>
  );
}
