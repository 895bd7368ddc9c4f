/** The user settings kept in the settings file. */
export interface AppSettings {
  startupUpdateCheck: boolean;
  startupUpdateInstall: boolean;
  enableUnsafeSsh: boolean;
}
