import { describe, expect, it } from 'vitest';
import { browserSessions, delay, writeSettings } from './harness';

const start = browserSessions();

const update = { available: true, manifest: { version: '2.0.0' } };

describe('start-up', () => {
  it('closes the splash 50 ms after the application information arrived, not before', async () => {
    const session = await start({
      answers: { get_app_info: async () => (await delay(300), { version: '1.2.3', commit: 'abc1234', platform: 'Linux', configPath: '/x', isDebug: false }) },
    });
    const [info] = await session.waitForCalls('get_app_info');
    const [splash] = await session.waitForCalls('close_splash');
    expect(splash!.at - info!.answeredAt!).toBeGreaterThanOrEqual(49);
    expect(splash!.at - info!.answeredAt!).toBeLessThan(1000);
    await delay(200);
    expect(session.callsOf('close_splash')).toHaveLength(1);
  });

  it.each([
    { command: 'get_app_info', text: 'Failed to get app info', closesSplash: false },
    { command: 'get_window', text: 'Failed to get window info', closesSplash: true },
  ])('a failed $command shows the fatal dialog', async ({ command, text, closesSplash }) => {
    const session = await start({ answers: { [command]: () => Promise.reject('window gone') } });
    const [dialog] = await session.waitForCalls('dialog.message');
    expect(dialog!.args).toEqual([`${text}\n\nError: "window gone"\n\nPlease restart the app.`, { title: 'Fatal Error', kind: 'error' }]);
    if (closesSplash) await session.waitForCalls('close_splash');
    else {
      await delay(500);
      expect(session.callsOf('close_splash')).toEqual([]);
    }
  });

  it.each([
    // The release build also shows that the notification outlasts the kit's default of 4.5 s.
    { case: 'a release build installs', isDebug: false, installs: 1, waitMs: 5000 },
    { case: 'a debug build only removes the notification', isDebug: true, installs: 0, waitMs: 0 },
  ])('an update found at start is offered until "Update now": $case', async ({ isDebug, installs, waitMs }) => {
    const session = await start({
      appInfo: { isDebug },
      prepare: (paths) => writeSettings(paths, { startupUpdateCheck: true, startupUpdateInstall: false }),
      answers: { 'updater.check': () => update },
    });
    const notice = session.page.locator('.ant-notification-notice', { hasText: 'Update available' });
    await notice.waitFor();
    expect(await session.notifications()).toEqual(['Update available: Version v2.0.0 is available to install.']);
    await session.screenshot(`update-available${isDebug ? '-debug' : ''}`);
    await delay(waitMs);
    expect(await notice.count()).toBe(1);
    await notice.getByRole('button', { name: 'Update now' }).click();
    await notice.waitFor({ state: 'detached' });
    await delay(200);
    expect(session.callsOf('install_update')).toHaveLength(installs);
  });

  it('installs a found update at once when installing is set', async () => {
    const session = await start({ answers: { 'updater.check': () => update } });
    await session.waitForCalls('install_update');
    expect(await session.notifications()).toEqual([]);
  });

  it('without checking on start-up no check runs; switching it on checks and installs', async () => {
    const session = await start({
      prepare: (paths) => writeSettings(paths, { startupUpdateCheck: false, startupUpdateInstall: false }),
      answers: { 'updater.check': () => update },
    });
    await session.waitForCalls('close_splash');
    await delay(200);
    expect(session.callsOf('updater.check')).toEqual([]);
    await session.page.getByLabel('Settings').click();
    await session.page.locator('.ant-modal .ant-switch').first().click();
    await session.waitForCalls('install_update');
  });

  it('shows the updater status: installing, then failed for 3 seconds', async () => {
    const session = await start();
    await session.waitForCalls('close_splash');
    await session.emit('holvex://update-status', { status: 'PENDING' });
    await session.page.getByText('Installing update...').waitFor();
    expect(await session.page.locator('.ant-notification-notice-close').count()).toBe(0);
    await session.emit('holvex://update-status', { status: 'ERROR', error: 'signature does not verify' });
    await session.page.getByText('Update failed').waitFor();
    await session.page.getByText('Installing update...').waitFor({ state: 'detached' });
    expect(await session.notifications()).toEqual(['Update failed: signature does not verify']);
    await session.emit('holvex://update-status', { status: 'ERROR' });
    await session.page.getByText('Unknown error').waitFor();
    await session.page.getByText('Update failed').waitFor({ state: 'detached', timeout: 5000 });
  });
});
