/** Facts about the running program (`get_app_info`). */
export interface AppInfo {
  version: string;
  commit: string;
  platform: string;
  configPath: string;
  isDebug: boolean;
}

/** The calling window as `get_window` describes it; sizes in physical pixels. */
export interface ClientWindow {
  width: number;
  height: number;
  isMaximized: boolean;
  hasNativeTitlebar: boolean;
}
