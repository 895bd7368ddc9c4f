/**
 * Every front-end command the page calls, each with its arguments and what a failure does. "Ignored" failures are
 * swallowed without any message.
 */
import { errorText } from './errorText';
import { showFatalError } from './fatalError';
import type { AppInfo, ClientWindow } from './model/app';
import type { Connection, KubernetesConnection, SshConnection } from './model/connection';
import type { KubernetesService } from './model/kubernetes';
import type { ClientProject, KnownProject } from './model/project';
import type { AppSettings } from './model/settings';
import type { ForwardNode } from './model/tree';
import { invoke } from './native';

const ignore = () => {};

async function orFatal<T>(call: Promise<T>, message: string): Promise<T | undefined> {
  try {
    return await call;
  } catch (error) {
    showFatalError({ message, error });
    return undefined;
  }
}

async function orFallback<T>(call: Promise<T>, fallback: T): Promise<T> {
  try {
    return await call;
  } catch {
    return fallback;
  }
}

// The configuration commands reject on failure: the loading and saving atoms show the dialogs.
export const configGetSettings = () => invoke<AppSettings | null>('config_get_settings');
export const configSetSettings = (settings: AppSettings) => invoke<null>('config_set_settings', { settings });
export const configGetProject = () => invoke<ClientProject | null>('config_get_project');
export const configSetProject = (clientProject: ClientProject) =>
  invoke<null>('config_set_project', { clientProject });

/** The known projects; undefined when the list could not be had (failure ignored). */
export const configGetProjectsList = () =>
  orFallback(invoke<KnownProject[]>('config_get_projects_list'), undefined);

/** Opens (or with `newProject` creates) a project file; rejects with the error for the chooser to show. */
export const configChangeProject = (projectPath: string, newProject: boolean) =>
  invoke<ClientProject | null>('config_change_project', { projectPath, newProject });

/** Undefined after a failure, which shows the fatal dialog. */
export const getAppInfo = () => orFatal(invoke<AppInfo>('get_app_info'), 'Failed to get app info');

/** Undefined after a failure, which shows the fatal dialog. */
export const getWindow = () => orFatal(invoke<ClientWindow>('get_window'), 'Failed to get window info');

export const closeSplash = () => invoke<null>('close_splash').then(ignore, ignore);
export const closeWindow = () => invoke<null>('close_window').then(ignore, ignore);
export const installUpdate = () => invoke<null>('install_update').then(ignore, ignore);
export const showInFolder = (path: string) => invoke<null>('show_in_folder', { path }).then(ignore, ignore);

/** On success the program restarts; a failure shows the fatal dialog. */
export const resetApplication = () =>
  orFatal(invoke<null>('reset_application'), 'Failed to reset application').then(ignore);

/** Undefined when the connection can be opened, else the error text. */
export const validateConnection = (connection: Connection) =>
  invoke<null>('validate_connection', { connection }).then(
    () => undefined,
    errorText,
  );

/** The ids of the running forwards; undefined when they could not be had (failure ignored). */
export const getActiveForwards = () => orFallback(invoke<string[]>('get_active_forwards'), undefined);

/** Makes the running forwards these; the ids running afterwards (asked anew when the start failed). */
export const startForwards = (forwards: ForwardNode[]) =>
  invoke<string[]>('start_forwards', { forwards }).catch(() => getActiveForwards());

export const sshOpenTerminal = (connection: SshConnection) =>
  invoke<null>('ssh_open_terminal', { connection }).then(ignore, ignore);

/** The cluster's namespace names; empty after a failure. */
export const kubernetesGetNamespaces = (connection: KubernetesConnection) =>
  orFallback(invoke<string[]>('kubernetes_get_namespaces', { connection }), []);

/** The services of a namespace; empty after a failure. */
export const kubernetesGetServicesForNamespace = (connection: KubernetesConnection, namespace: string) =>
  orFallback(invoke<KubernetesService[]>('kubernetes_get_services_for_namespace', { connection, namespace }), []);
