import { produce } from 'immer';
import type { AppSettings } from '../model/settings';

/** Checking on start-up switches installing along with it. */
export const switchUpdateCheck = (on: boolean) =>
  produce((settings: AppSettings) => {
    settings.startupUpdateCheck = on;
    settings.startupUpdateInstall = on;
  });

/** Installing needs checking: switching it on switches checking on; switching it off leaves checking. */
export const switchUpdateInstall = (on: boolean) =>
  produce((settings: AppSettings) => {
    settings.startupUpdateInstall = on;
    if (on) settings.startupUpdateCheck = true;
  });

export const switchUnsafeSsh = (on: boolean) =>
  produce((settings: AppSettings) => {
    settings.enableUnsafeSsh = on;
  });
