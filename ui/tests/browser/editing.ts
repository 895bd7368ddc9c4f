/** What the editor tests share: projects written before the start, read back after a save, and the editors. */
import { writeFileSync } from 'node:fs';
import type { Locator } from 'playwright-core';
import type { Connection } from '../../src/model/connection';
import type { TreeNode } from '../../src/model/tree';
import { delay, type Paths, type Session } from './harness';

export interface StoredProject {
  treeNodes: TreeNode[];
  expandedTreeNodes: string[];
  connections: Connection[];
}

export function writeProject(paths: Paths, project: Partial<StoredProject>): void {
  writeFileSync(paths.defaultProject, JSON.stringify(project));
}

/** The project file after the `count`th save was written. */
export async function savedProject(session: Session, count = 1): Promise<StoredProject> {
  await session.waitForAnswers('config_set_project', count);
  return session.readJson(session.paths.defaultProject) as StoredProject;
}

/** The open editor with this title. */
export function editor(session: Session, title: string): Locator {
  return session.page.locator('.ant-drawer-section', {
    has: session.page.locator('.ant-drawer-title').getByText(title, { exact: true }),
  });
}

/** The texts of the form's error messages, in order. */
export const fieldErrors = (scope: Locator) => scope.locator('.ant-form-item-explain-error').allInnerTexts();

/** Waits (at most 2.5 s) until the element stopped moving, e.g. an editor that slid in. */
export async function settled(element: Locator): Promise<void> {
  let last = '';
  for (let i = 0; i < 50; i++) {
    const box = JSON.stringify(await element.boundingBox());
    if (box === last) return;
    last = box;
    await delay(50);
  }
}

/** The tree entry whose title has this name. */
export function treeEntry(session: Session, name: string): Locator {
  return session.page.locator('.ant-tree-treenode').filter({ has: session.page.getByText(name, { exact: true }) });
}

/** How an entry's checkbox looks: "ticked", "partly" or "unticked", with " disabled" when it cannot be used. */
export async function tickLook(entry: Locator): Promise<string> {
  const classes = (await entry.locator('.ant-tree-checkbox').getAttribute('class')) ?? '';
  const look = classes.includes('-checked') ? 'ticked' : classes.includes('-indeterminate') ? 'partly' : 'unticked';
  return classes.includes('-disabled') ? `${look} disabled` : look;
}

/** The form field with this label (optional fields carry a mark after it). */
export function field(scope: Locator, label: string): Locator {
  const text = new RegExp(`^${label}(\\(optional\\))?$`);
  return scope.locator('.ant-form-item').filter({ has: scope.page().locator('.ant-form-item-label', { hasText: text }) });
}

/** The drop-down of a select field, found by the list its input controls. */
async function dropdown(selectField: Locator): Promise<Locator> {
  const list = await selectField.locator('input').getAttribute('aria-controls');
  return selectField.page().locator('.ant-select-dropdown', { has: selectField.page().locator(`[id="${list}"]`) });
}

/** Chooses an option of the select field with this label. */
export async function choose(scope: Locator, label: string, option: string): Promise<void> {
  const select = field(scope, label);
  await select.locator('.ant-select').click();
  await (await dropdown(select)).locator(`.ant-select-item-option[title="${option}"]`).click();
}

/** The labels of the options the select field with this label offers (it opens its drop-down). */
export async function offered(scope: Locator, label: string): Promise<string[]> {
  const select = field(scope, label);
  await select.locator('.ant-select').click();
  const options = (await dropdown(select)).locator('.ant-select-item-option');
  await options.first().waitFor();
  const labels = await options.allInnerTexts();
  await scope.page().keyboard.press('Escape');
  return labels;
}
