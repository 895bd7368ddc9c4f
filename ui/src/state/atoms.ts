import { atom } from 'jotai';
import { configGetProject, configGetSettings, configSetProject, configSetSettings } from '../commands';
import type { AppInfo, ClientWindow } from '../model/app';
import type { ClientProject } from '../model/project';
import type { AppSettings } from '../model/settings';
import { configAtomEffect } from './configAtomEffect';

/** The user settings; pending until loaded, saved on every change. */
export const appSettingsState = configAtomEffect<AppSettings>(configGetSettings, configSetSettings);

/** The active project; pending until loaded, saved on every change. Screens read it through the selectors. */
export const projectState = configAtomEffect<ClientProject>(configGetProject, configSetProject);

/** The reply of `get_app_info`, null until it came. */
export const appInfoState = atom<AppInfo | null>(null);

/** The reply of `get_window`, null until it came. */
export const clientWindowState = atom<ClientWindow | null>(null);

export const settingsModalVisibleState = atom(false);
