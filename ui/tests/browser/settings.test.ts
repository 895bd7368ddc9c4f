import { writeFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { settled } from './editing';
import { browserSessions, delay, writeSettings, type Session } from './harness';

const start = browserSessions();

async function openSettings(session: Session) {
  await session.page.getByLabel('Settings').click();
  const modal = session.page.locator('.ant-modal');
  await modal.getByText('Dangerous Stuff').waitFor();
  // A pointer over a dialog that is still zooming in can find its target moved away from under it.
  await settled(modal);
  return modal;
}

const switchStates = (session: Session) =>
  session.page
    .locator('.ant-modal .ant-switch')
    .evaluateAll((switches) => switches.map((s) => s.getAttribute('aria-checked') === 'true'));

const storedSettings = (session: Session) => (session.readJson(session.paths.configFile) as { settings: unknown }).settings;

const project = {
  treeNodes: [{ type: 'category', id: 'c1', name: 'Staging', children: [] }],
  expandedTreeNodes: ['c1'],
  connections: [{ type: 'kubernetes', id: 'k1', name: 'Cluster', config: { type: 'infer' } }],
};

describe('settings dialog', () => {
  it('shows the general facts, the switches and the dangerous actions', async () => {
    const session = await start({ answers: { 'updater.check': () => ({ available: false }) } });
    const modal = await openSettings(session);
    await modal.getByText('Up to date (v1.2.3)').waitFor();
    const text = await modal.innerText();
    for (const expected of [
      'General',
      'Version',
      'v1.2.3',
      'Build',
      'abc1234',
      'Open config directory',
      'Settings',
      'Check for updates on startup?',
      'Install automatically?',
      'Allow outdated ssh connections?',
      'Dangerous Stuff',
      'Delete all forwards',
      'Delete all forwards and connections',
      'Reset everything',
    ])
      expect(text).toContain(expected);
    await modal.locator('span', { hasText: 'Allow outdated ssh connections?' }).hover();
    const tooltip = session.page.getByText(
      'This setting enables outdated ssh connection standards. Even with this setting enabled, newer standards will be preferred as long as the server supports them.',
    );
    await tooltip.waitFor();
    await session.screenshot('settings-dialog');
    await session.page.mouse.move(5, 700);
    await tooltip.waitFor({ state: 'hidden' });
    await session.page.keyboard.press('Escape');
    await modal.waitFor({ state: 'hidden' });
  });

  it.each([
    {
      case: 'installing on while checking is off turns both on',
      from: { startupUpdateCheck: false, startupUpdateInstall: false },
      toggle: 1,
      to: { startupUpdateCheck: true, startupUpdateInstall: true, enableUnsafeSsh: false },
    },
    {
      case: 'checking off turns both off',
      from: { startupUpdateCheck: true, startupUpdateInstall: true },
      toggle: 0,
      to: { startupUpdateCheck: false, startupUpdateInstall: false, enableUnsafeSsh: false },
    },
    {
      case: 'installing off leaves checking',
      from: { startupUpdateCheck: true, startupUpdateInstall: true },
      toggle: 1,
      to: { startupUpdateCheck: true, startupUpdateInstall: false, enableUnsafeSsh: false },
    },
    {
      case: 'outdated ssh on',
      from: { startupUpdateCheck: false, startupUpdateInstall: false },
      toggle: 2,
      to: { startupUpdateCheck: false, startupUpdateInstall: false, enableUnsafeSsh: true },
    },
  ])('a switch rewrites the settings file: $case', async ({ from, toggle, to }) => {
    const session = await start({ prepare: (paths) => writeSettings(paths, from) });
    await openSettings(session);
    await session.page.locator('.ant-modal .ant-switch').nth(toggle).click();
    const [save] = await session.waitForAnswers('config_set_settings');
    expect(save!.args).toEqual([{ settings: to }]);
    expect(storedSettings(session)).toEqual(to);
    expect(await switchStates(session)).toEqual([to.startupUpdateCheck, to.startupUpdateInstall, to.enableUnsafeSsh]);
  });

  it('the update button checks, offers the update and installs it', async () => {
    let available = false;
    const session = await start({
      prepare: (paths) => writeSettings(paths, { startupUpdateCheck: false, startupUpdateInstall: false }),
      answers: {
        'updater.check': () => (available ? { available: true, manifest: { version: '2.0.0' } } : { available: false }),
      },
    });
    const modal = await openSettings(session);
    expect(session.callsOf('updater.check')).toEqual([]);
    await modal.getByRole('button', { name: 'Check for updates', exact: true }).click();
    const upToDate = modal.getByRole('button', { name: 'Up to date (v1.2.3)' });
    const background = () => upToDate.evaluate((b) => getComputedStyle(b).backgroundColor);
    await upToDate.waitFor();
    await upToDate.hover();
    await expect.poll(background).toBe('rgb(22, 101, 52)');
    await session.page.mouse.move(5, 700);
    await expect.poll(background).toBe('rgb(21, 128, 61)');
    available = true;
    await upToDate.click();
    await modal.getByText('Update to v2.0.0').click();
    await session.waitForCalls('install_update');
    expect(session.callsOf('updater.check')).toHaveLength(2);
  });

  it('opening the dialog with checking on start-up set checks by itself', async () => {
    const session = await start({ answers: { 'updater.check': () => ({ available: true, manifest: { version: '3.1.0' } }) } });
    await session.waitForCalls('updater.check');
    const modal = await openSettings(session);
    await modal.getByText('Update to v3.1.0').waitFor();
    expect(session.callsOf('updater.check')).toHaveLength(2);
  });

  it('"Open config directory" shows the settings file in the file manager', async () => {
    const session = await start();
    const modal = await openSettings(session);
    await modal.getByText('Open config directory').click();
    const [call] = await session.waitForCalls('show_in_folder');
    expect(call!.args).toEqual([{ path: session.paths.configFile }]);
  });

  it.each([
    {
      button: 'Delete all forwards',
      question: 'Are you sure you want to delete all forwards?',
      after: { ...project, treeNodes: [] },
    },
    {
      button: 'Delete all forwards and connections',
      question: 'Are you sure you want to delete all connections including the forwards?',
      after: { ...project, treeNodes: [], connections: [] },
    },
  ])('"$button" asks, then rewrites the project file', async ({ button, question, after }) => {
    const session = await start({ prepare: (paths) => writeFileSync(paths.defaultProject, JSON.stringify(project)) });
    const modal = await openSettings(session);
    await modal.getByRole('button', { name: button, exact: true }).click();
    const confirm = session.page.locator('.ant-popover:not(.ant-popover-hidden)');
    await confirm.getByText(question).waitFor();
    await confirm.getByRole('button', { name: 'No' }).click();
    await delay(100);
    expect(session.callsOf('config_set_project')).toEqual([]);
    await modal.getByRole('button', { name: button, exact: true }).click();
    await confirm.getByRole('button', { name: 'Yes' }).click();
    await session.waitForAnswers('config_set_project');
    expect(session.readJson(session.paths.defaultProject)).toEqual(after);
    expect(session.callsOf('config_set_project')).toHaveLength(1);
  });

  it('"Reset everything" asks, then resets the application', async () => {
    const session = await start();
    const modal = await openSettings(session);
    await modal.getByRole('button', { name: 'Reset everything' }).click();
    const confirm = session.page.locator('.ant-popover:not(.ant-popover-hidden)');
    await confirm.getByText('Are you sure you want to reset everything?').waitFor();
    await confirm.getByRole('button', { name: 'Yes' }).click();
    await session.waitForCalls('reset_application');
  });
});
