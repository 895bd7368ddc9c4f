import { describe, expect, it } from 'vitest';
import * as commands from './commands';
import type { KubernetesConnection, SshConnection } from './model/connection';
import { installFakeBridge } from './testing/fakeBridge';

const ssh: SshConnection = { type: 'ssh', id: 's1', name: 'Jump', connections: [] };
const kube: KubernetesConnection = { type: 'kubernetes', id: 'k1', name: 'Cluster', config: { type: 'infer' } };

/** What a binding sends, and what it gives back when the command answers `reply` or fails with "boom". */
const cases = [
  { call: () => commands.configGetProjectsList(), sends: ['config_get_projects_list', undefined], failed: undefined },
  {
    call: () => commands.configChangeProject('/p/a.holvex', true),
    sends: ['config_change_project', { projectPath: '/p/a.holvex', newProject: true }],
    failed: 'rejects',
  },
  { call: () => commands.getAppInfo(), sends: ['get_app_info', undefined], failed: undefined, dialog: 'Failed to get app info' },
  { call: () => commands.getWindow(), sends: ['get_window', undefined], failed: undefined, dialog: 'Failed to get window info' },
  { call: () => commands.closeSplash(), sends: ['close_splash', undefined], failed: undefined, ignoresReply: true },
  { call: () => commands.closeWindow(), sends: ['close_window', undefined], failed: undefined, ignoresReply: true },
  { call: () => commands.installUpdate(), sends: ['install_update', undefined], failed: undefined, ignoresReply: true },
  { call: () => commands.showInFolder('/c/config.json'), sends: ['show_in_folder', { path: '/c/config.json' }], failed: undefined, ignoresReply: true },
  {
    call: () => commands.resetApplication(),
    sends: ['reset_application', undefined],
    failed: undefined,
    ignoresReply: true,
    dialog: 'Failed to reset application',
  },
  { call: () => commands.validateConnection(ssh), sends: ['validate_connection', { connection: ssh }], failed: 'boom', ok: undefined },
  { call: () => commands.getActiveForwards(), sends: ['get_active_forwards', undefined], failed: undefined },
  { call: () => commands.sshOpenTerminal(ssh), sends: ['ssh_open_terminal', { connection: ssh }], failed: undefined, ignoresReply: true },
  { call: () => commands.kubernetesGetNamespaces(kube), sends: ['kubernetes_get_namespaces', { connection: kube }], failed: [] },
  {
    call: () => commands.kubernetesGetServicesForNamespace(kube, 'dev'),
    sends: ['kubernetes_get_services_for_namespace', { connection: kube, namespace: 'dev' }],
    failed: [],
  },
];

describe('command bindings', () => {
  it.each(cases)('$sends.0', async ({ call, sends, failed, dialog, ignoresReply, ...rest }) => {
    const reply = ['the reply'];
    const answering = installFakeBridge(async () => reply);
    expect(await call()).toEqual('ok' in rest ? rest.ok : ignoresReply ? undefined : reply);
    expect(answering.calls).toEqual([{ command: sends[0], args: sends[1] }]);

    const failing = installFakeBridge(() => Promise.reject('boom'));
    if (failed === 'rejects') await expect(call()).rejects.toBe('boom');
    else expect(await call()).toEqual(failed);
    expect(failing.messages.map((m) => m.text)).toEqual(
      dialog ? [`${dialog}\n\nError: "boom"\n\nPlease restart the app.`] : [],
    );
  });

  it('a failed start asks for the running forwards instead', async () => {
    const bridge = installFakeBridge(async (command) => {
      if (command === 'start_forwards') throw 'invalid args';
      return ['a'];
    });
    expect(await commands.startForwards([])).toEqual(['a']);
    expect(bridge.calls.map((c) => c.command)).toEqual(['start_forwards', 'get_active_forwards']);
  });
});
