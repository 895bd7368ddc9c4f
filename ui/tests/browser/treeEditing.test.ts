import { describe, expect, it } from 'vitest';
import type { TreeNode } from '../../src/model/tree';
import { choose, editor, field, fieldErrors, savedProject, settled, treeEntry, writeProject, type StoredProject } from './editing';
import { browserSessions, type Session } from './harness';

const start = browserSessions();

/** The tree's shape as text: a category is its name with its children in parentheses. */
const shape = (nodes: TreeNode[]): string =>
  nodes.map((node) => (node.type === 'category' ? `${node.name}(${shape(node.children)})` : node.name)).join(' ');

const forwardsCard = (session: Session) =>
  session.page.locator('.ant-card').filter({ has: session.page.locator('.ant-card-head-title').getByText('forwards', { exact: true }) });

async function nameNew(session: Session, button: ReturnType<Session['page']['locator']>, title: string, name: string) {
  await button.click();
  const drawer = editor(session, title);
  await drawer.getByLabel('Name').fill(name);
  return drawer;
}

/**
 * Drags the entry to another one, as a person does: to drop onto it the pointer ends a little to the right of
 * where the drag began (the tree reads a move to the left as a drop beside the target), to drop into the gap
 * above it the pointer ends at its top edge.
 */
async function drag(session: Session, from: string, to: string, where: 'onto' | 'above') {
  const source = treeEntry(session, from).locator('.ant-tree-node-content-wrapper');
  const target = treeEntry(session, to).locator('.ant-tree-node-content-wrapper');
  const [start, end] = [(await source.boundingBox())!, (await target.boundingBox())!];
  const startX = start.x + 5;
  await source.dragTo(target, {
    sourcePosition: { x: 5, y: start.height / 2 },
    targetPosition: where === 'onto' ? { x: startX + 40 - end.x, y: end.height / 2 } : { x: startX - end.x + 1, y: 2 },
  });
}

describe('tree editing', () => {
  it('new categories and forwards go to the end; in edit mode entries open their editors and move by dragging', async () => {
    const session = await start({
      prepare: (paths) =>
        writeProject(paths, {
          connections: [{ type: 'ssh', id: 's1', name: 'jump host', connections: [] }],
          treeNodes: [],
        }),
    });
    const empty = session.page.locator('.ant-empty');
    await empty.waitFor();
    expect(await empty.getByRole('button').allInnerTexts()).toEqual(['New Category', 'New Forward']);
    await session.screenshot('forwards-empty');

    const alpha = await nameNew(session, empty.getByRole('button', { name: 'New Category' }), 'New Category', '');
    await alpha.getByRole('button', { name: 'Create' }).click();
    await expect.poll(() => fieldErrors(alpha)).toEqual(['Category name is required']);
    await alpha.getByLabel('Name').fill('Alpha');
    await settled(alpha);
    await session.screenshot('category-editor');
    await alpha.getByRole('button', { name: 'Create' }).click();
    await savedProject(session, 1);
    const header = forwardsCard(session).locator('.ant-card-head');
    const beta = await nameNew(session, header.getByRole('button', { name: 'New Category' }), 'New Category', 'Beta');
    await beta.getByRole('button', { name: 'Create' }).click();
    await savedProject(session, 2);
    const item = await nameNew(session, header.getByRole('button', { name: 'New Forward' }), 'Create Forward', 'one');
    await choose(item, 'Connection', 'jump host');
    await field(item, 'Local port').locator('input').fill('8080');
    await field(item, 'Remote port').locator('input').fill('80');
    await item.getByRole('button', { name: 'Create' }).click();
    let stored: StoredProject = await savedProject(session, 3);
    expect(shape(stored.treeNodes)).toBe('Alpha() Beta() one');
    expect(stored.treeNodes[0]).toEqual({ type: 'category', id: expect.stringMatching(/^[A-Za-z0-9_-]{21}$/), name: 'Alpha', children: [] });

    await header.getByRole('button', { name: 'Edit & Reorder' }).click();
    const done = header.getByRole('button', { name: 'Done' });
    await done.waitFor();
    expect(await done.getAttribute('class')).toContain('ant-btn-primary');
    expect(await session.page.locator('.ant-tree-checkbox').count()).toBe(0);

    // A click opens the editor instead of ticking.
    await treeEntry(session, 'one').getByText('one', { exact: true }).click();
    const forwardEditor = editor(session, 'Edit Forward');
    expect(await forwardEditor.getByLabel('Name').inputValue()).toBe('one');
    expect(await field(forwardEditor, 'Connection').locator('.ant-select-content').innerText()).toBe('jump host');
    await session.page.keyboard.press('Escape');
    await forwardEditor.waitFor({ state: 'hidden' });

    await drag(session, 'one', 'Alpha', 'onto');
    stored = await savedProject(session, 4);
    expect(shape(stored.treeNodes)).toBe('Alpha(one) Beta()');
    await treeEntry(session, 'Alpha').locator('.ant-tree-switcher').click();
    stored = await savedProject(session, 5);
    expect(stored.expandedTreeNodes).toEqual([stored.treeNodes[0]!.id]);
    await settled(treeEntry(session, 'one'));
    expect(await treeEntry(session, 'Alpha').locator('.ant-tree-title').evaluate((e) => getComputedStyle(e).color)).toBe(
      'rgba(255, 255, 255, 0.85)',
    );
    await session.screenshot('forwards-edit-mode');

    await drag(session, 'Beta', 'Alpha', 'above');
    stored = await savedProject(session, 6);
    expect(shape(stored.treeNodes)).toBe('Beta() Alpha(one)');
    // Never onto a forward item: it goes beside it.
    await drag(session, 'Beta', 'one', 'onto');
    stored = await savedProject(session, 7);
    expect(shape(stored.treeNodes)).toBe('Alpha(one Beta())');

    await treeEntry(session, 'Beta').getByText('Beta', { exact: true }).click();
    const categoryEditor = editor(session, 'Edit Category');
    await categoryEditor.getByLabel('Name').fill('Gamma');
    await categoryEditor.getByRole('button', { name: 'Update' }).click();
    stored = await savedProject(session, 8);
    expect(shape(stored.treeNodes)).toBe('Alpha(one Gamma())');

    await done.click();
    await header.getByRole('button', { name: 'Edit & Reorder' }).waitFor();
    expect(await session.page.locator('.ant-tree-checkbox').count()).toBe(3);
    expect(session.callsOf('start_forwards')).toEqual([]);
    // A row's tooltip is its entry's name.
    const tooltips = session.page.locator('.ant-tree-treenode [title]').evaluateAll((rows) => rows.map((row) => row.getAttribute('title')));
    expect(await tooltips).toEqual(['Alpha', 'one', 'Gamma']);
  }, 90_000);
});
