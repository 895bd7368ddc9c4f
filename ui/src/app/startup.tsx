/** The start-up effects of the page, run once both the settings and the project are loaded. */
import { App, Button } from 'antd';
import { useAtomValue, useSetAtom } from 'jotai';
import { useCallback, useEffect, useMemo } from 'react';
import { closeSplash, getAppInfo, getWindow, installUpdate } from '../commands';
import { debounce } from '../debounce';
import { useFrameworkEvent } from '../hooks/useFrameworkEvent';
import type { AppSettings } from '../model/settings';
import { frameworkEvents, updater, type UpdateStatusEvent } from '../native';
import { appInfoState, clientWindowState } from '../state/atoms';

const splashDelayMs = 50;
const windowInfoWaitMs = 150;

export function useAppInfoLoading() {
  const setAppInfo = useSetAtom(appInfoState);
  useEffect(() => {
    void getAppInfo().then((info) => info && setAppInfo(info));
  }, [setAppInfo]);
}

/** Reads the window information at start and on every resize, at most once more after 150 ms of quiet. */
export function useWindowInfo() {
  const setWindowInfo = useSetAtom(clientWindowState);
  const refresh = useMemo(
    () =>
      debounce(() => {
        void getWindow().then((info) => {
          if (!info) return;
          setWindowInfo(info);
          document.body.classList.toggle('native-titlebar', info.hasNativeTitlebar);
        });
      }, windowInfoWaitMs),
    [setWindowInfo],
  );
  useEffect(refresh, [refresh]);
  useFrameworkEvent(frameworkEvents.resize, refresh);
}

export function useUpdateStatusNotifications() {
  const { notification } = App.useApp();
  const onStatus = useCallback(
    ({ status, error }: UpdateStatusEvent) => {
      if (status === 'PENDING') {
        notification.info({
          key: 'update-installing',
          title: 'Installing update...',
          placement: 'bottomRight',
          duration: false,
          closable: false,
        });
      } else if (status === 'ERROR') {
        notification.destroy('update-installing');
        notification.error({
          key: 'update-error',
          title: 'Update failed',
          description: error || 'Unknown error',
          placement: 'bottomRight',
          duration: 3,
        });
      }
    },
    [notification],
  );
  useFrameworkEvent(frameworkEvents.updateStatus, onStatus);
}

/** The splash window closes 50 ms after the application information arrived (never without it). */
export function useSplashClosing() {
  const appInfo = useAtomValue(appInfoState);
  useEffect(() => {
    if (!appInfo) return;
    const timer = setTimeout(() => void closeSplash(), splashDelayMs);
    return () => clearTimeout(timer);
  }, [appInfo]);
}

/** With checking on start-up set: a found update is installed at once, or offered in a notification. */
export function useStartupUpdate({ startupUpdateCheck, startupUpdateInstall }: AppSettings) {
  const appInfo = useAtomValue(appInfoState);
  const { notification } = App.useApp();
  useEffect(() => {
    if (!appInfo || !startupUpdateCheck) return;
    let current = true;
    // A debug build never installs.
    const install = () => void (appInfo.isDebug || installUpdate());
    updater.check().then(
      (result) => {
        if (!current || !result.available) return;
        if (startupUpdateInstall) return install();
        notification.info({
          key: 'update-available',
          title: 'Update available',
          description: `Version v${result.manifest.version} is available to install.`,
          placement: 'bottomRight',
          duration: false,
          actions: (
            <Button
              type="primary"
              onClick={() => {
                notification.destroy('update-available');
                install();
              }}
            >
              Update now
            </Button>
          ),
        });
      },
      () => {}, // a failed check says nothing
    );
    return () => {
      current = false;
    };
  }, [appInfo, startupUpdateCheck, startupUpdateInstall, notification]);
}
