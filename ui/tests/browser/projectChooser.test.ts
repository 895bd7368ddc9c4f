import { existsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { browserSessions, delay, deferred, type Session } from './harness';

const start = browserSessions();

const chooser = (session: Session) => session.page.locator('header .ant-select');
const shownProject = (session: Session) => chooser(session).locator('.ant-select-content').innerText();

async function openChooser(session: Session) {
  await chooser(session).click();
  const popup = session.page.locator('.ant-select-dropdown:not(.ant-select-dropdown-hidden)');
  await popup.waitFor();
  return popup;
}

/** A settings file that knows the default project and `other`. */
function knowTwoProjects(session: { configFile: string; defaultProject: string }, other: string) {
  writeFileSync(other, JSON.stringify({ treeNodes: [{ type: 'category', id: 'o1', name: 'Other', children: [] }] }));
  writeFileSync(
    session.configFile,
    JSON.stringify({
      activeProject: session.defaultProject,
      knownProjects: [
        { name: 'default', path: session.defaultProject },
        { name: 'other', path: other },
      ],
    }),
  );
}

describe('project chooser', () => {
  it('lists the known projects and switches to the chosen one', async () => {
    const session = await start({ prepare: (paths) => knowTwoProjects(paths, join(paths.home, 'other.holvex')) });
    await chooser(session).waitFor();
    expect(await shownProject(session)).toBe('default');
    const popup = await openChooser(session);
    expect((await popup.locator('.ant-select-item-option').allInnerTexts()).sort()).toEqual(['default', 'other']);
    await session.screenshot('project-chooser');
    await popup.locator('.ant-select-item-option', { hasText: 'other' }).click();
    await session.waitForAnswers('config_set_project');
    expect(session.callsOf('config_change_project').map((c) => c.args)).toEqual([
      [{ projectPath: join(session.paths.home, 'other.holvex'), newProject: false }],
    ]);
    expect(await shownProject(session)).toBe('other');
    await popup.waitFor({ state: 'hidden' });
    // Opened once, saved back once in the system's own format.
    await delay(200);
    expect(session.callsOf('config_set_project')).toHaveLength(1);
    expect(session.readJson(join(session.paths.home, 'other.holvex'))).toEqual({
      treeNodes: [{ type: 'category', id: 'o1', name: 'Other', children: [] }],
      expandedTreeNodes: [],
      connections: [],
    });
    // Choosing the active project reloads it.
    await (await openChooser(session)).locator('.ant-select-item-option', { hasText: 'other' }).click();
    await session.waitForAnswers('config_set_project', 2);
    expect(session.callsOf('config_change_project')).toHaveLength(2);
  });

  it('a switch waits for the queued saves of the project it leaves', async () => {
    const held = deferred();
    let saves = 0;
    const session = await start({
      prepare: (paths) => {
        knowTwoProjects(paths, join(paths.home, 'other.holvex'));
        const inner = { type: 'category', id: 'd2', name: 'Inner', children: [] };
        const outer = { type: 'category', id: 'd1', name: 'Outer', children: [inner] };
        writeFileSync(paths.defaultProject, JSON.stringify({ treeNodes: [outer] }));
      },
      // The first save waits in the page's queue until released.
      answers: { config_set_project: async (_args, native) => (++saves === 1 && (await held.released), native()) },
    });
    await session.page.locator('.ant-tree-treenode', { hasText: 'Outer' }).locator('.ant-tree-switcher').click();
    await session.waitForCalls('config_set_project');
    await (await openChooser(session)).locator('.ant-select-item-option', { hasText: 'other' }).click();
    await delay(300);
    expect(session.callsOf('config_change_project')).toEqual([]);
    held.release();
    await session.waitForAnswers('config_set_project', 2);
    expect(await shownProject(session)).toBe('other');
    const left = session.readJson(session.paths.defaultProject) as { expandedTreeNodes: string[] };
    expect(left.expandedTreeNodes).toEqual(['d1']);
    const [kept] = session.callsOf('config_set_project');
    expect(session.callsOf('config_change_project')[0]!.at).toBeGreaterThanOrEqual(kept!.answeredAt!);
    expect(session.callsOf('dialog.message')).toEqual([]);
  });

  it('"New" creates the file the user names and switches to it', async () => {
    let newPath = '';
    const session = await start({ answers: { 'dialog.save': () => newPath } });
    newPath = join(session.paths.home, 'fresh.holvex');
    const popup = await openChooser(session);
    await popup.getByRole('button', { name: 'New' }).click();
    await session.waitForAnswers('config_set_project');
    expect(session.callsOf('dialog.save')[0]!.args).toEqual([
      { title: 'New config', filters: [{ name: 'holvex config', extensions: ['holvex'] }] },
    ]);
    expect(session.callsOf('config_change_project')[0]!.args).toEqual([{ projectPath: newPath, newProject: true }]);
    expect(existsSync(newPath)).toBe(true);
    expect(await shownProject(session)).toBe('fresh');
    const known = (session.readJson(session.paths.configFile) as { activeProject: string }).activeProject;
    expect(known).toBe(newPath);
  });

  it('cancelling "New" changes nothing', async () => {
    const session = await start();
    const popup = await openChooser(session);
    await popup.getByRole('button', { name: 'New' }).click();
    await session.waitForCalls('dialog.save');
    await popup.waitFor({ state: 'hidden' });
    expect(session.callsOf('config_change_project')).toEqual([]);
    expect(await shownProject(session)).toBe('default');
  });

  it('"Open" of an unreadable file says "Unable to open config" and keeps the project', async () => {
    let unreadable = '';
    const session = await start({
      prepare: (paths) => {
        unreadable = join(paths.home, 'broken.holvex');
        writeFileSync(unreadable, Buffer.from([0x7b, 0xff, 0xfe, 0x7d]));
      },
      answers: { 'dialog.open': () => [unreadable] },
    });
    const popup = await openChooser(session);
    await popup.getByRole('button', { name: 'Open' }).click();
    await session.page.locator('.ant-notification-notice').waitFor();
    expect(session.callsOf('dialog.open')[0]!.args).toEqual([
      {
        title: 'Select holvex config',
        filters: [{ name: 'holvex config', extensions: ['holvex'] }],
        multiple: false,
        directory: false,
      },
    ]);
    expect(await session.notifications()).toEqual(['Unable to open config: could not read project config file']);
    expect(await shownProject(session)).toBe('default');
    expect(session.callsOf('config_set_project')).toEqual([]);
    await session.screenshot('unable-to-open-config');
  });

  it('asks for the list again on every click and after every change of the project', async () => {
    const session = await start();
    await session.waitForCalls('config_get_projects_list');
    const before = session.callsOf('config_get_projects_list').length;
    await openChooser(session);
    await session.waitForCalls('config_get_projects_list', before + 1);
    await session.page.keyboard.press('Escape');
    await session.page.getByLabel('Settings').click();
    await session.page.getByRole('button', { name: 'Delete all forwards', exact: true }).click();
    await session.page.getByRole('button', { name: 'Yes' }).click();
    await session.waitForCalls('config_get_projects_list', before + 2);
  });
});
