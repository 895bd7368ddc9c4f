import { writeFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { browserSessions, deferred, delay } from './harness';

const start = browserSessions();

describe('loading the settings and the project', () => {
  it('shows nothing until both loads answered, settings first', async () => {
    const settingsGate = deferred();
    const projectGate = deferred();
    const session = await start({
      answers: {
        config_get_settings: async (_args, native) => (await settingsGate.released, native()),
        config_get_project: async (_args, native) => (await projectGate.released, native()),
      },
    });

    await session.waitForCalls('config_get_settings');
    expect(session.callsOf('config_get_project')).toEqual([]);
    expect(await session.isBlank()).toBe(true);

    settingsGate.release();
    await session.waitForCalls('config_get_project');
    expect(await session.isBlank()).toBe(true);
    expect(session.callsOf('get_app_info')).toEqual([]);

    projectGate.release();
    await session.page.getByText('holvex', { exact: true }).waitFor();
    await session.waitForCalls('get_app_info');
    expect(session.callsOf('config_set_project')).toEqual([]);
    expect(session.callsOf('config_set_settings')).toEqual([]);
  });

  it('an unreadable project gives the fatal dialog and an empty page', async () => {
    // The path is not UTF-8: the native side opens the file but cannot hand its project to the page.
    const projectPath = (home: string) => Buffer.concat([Buffer.from(`${home}/`), Buffer.from([0xff, 0x2e]), Buffer.from('holvex')]);
    const session = await start({
      prepare: (paths) => writeFileSync(projectPath(paths.home), '{}'),
      project: (paths) => projectPath(paths.home),
    });
    const [dialog] = await session.waitForCalls('dialog.message');
    expect(dialog!.args).toEqual([
      'Failed to read configuration.\n\nError: "path contains invalid UTF-8 characters"\n\nPlease restart the app.',
      { title: 'Configuration Error', kind: 'error' },
    ]);
    await delay(200);
    expect(await session.isBlank()).toBe(true);
    expect(session.callsOf('get_app_info')).toEqual([]);
  });
});
