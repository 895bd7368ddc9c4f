import { describe, expect, it } from 'vitest';
import { browserSessions, type Session } from './harness';

const start = browserSessions();

/**
 * Right-clicks the element (the forwards card's title unless given) and returns the menu's rows in order: entries
 * as "label" (with " (disabled)"), dividers as "-", group titles as "[title]".
 */
async function openMenu(session: Session, target = session.page.getByText('forwards', { exact: true })) {
  await target.click({ button: 'right' });
  const menu = session.page.locator('.ant-dropdown:not(.ant-dropdown-hidden) .ant-dropdown-menu');
  await menu.waitFor();
  // The menu is first drawn off the page, then placed beside the pointer and slid in: its entries can be clicked
  // once it has come to rest inside the window.
  await session.page.waitForFunction((popup) => {
    const box = popup.getBoundingClientRect();
    const moving = /-(appear|enter)(-|\s|$)/.test(popup.className);
    return !moving && box.top >= 0 && box.left >= 0 && box.bottom <= innerHeight && box.right <= innerWidth;
  }, await menu.evaluateHandle((m) => m.closest('.ant-dropdown') as HTMLElement));
  return menu.locator(':scope > li').evaluateAll((rows) =>
    rows.map((row) => {
      if (row.classList.contains('ant-dropdown-menu-item-divider')) return '-';
      if (row.classList.contains('ant-dropdown-menu-item-group'))
        return `[${row.querySelector('.ant-dropdown-menu-item-group-title')?.textContent}]`;
      const disabled = row.classList.contains('ant-dropdown-menu-item-disabled') ? ' (disabled)' : '';
      return `${row.textContent}${disabled}`;
    }),
  );
}

const windowEntries = ['Minimize', 'Maximize', 'Close', '-', 'Settings', '[holvex v1.2.3]'];

describe('context menu', () => {
  it.each([
    { case: 'nothing selected, no text field', prepare: async () => {}, rows: windowEntries, target: undefined },
    {
      case: 'text selected',
      prepare: (s: Session) => s.page.getByText('forwards', { exact: true }).selectText(),
      rows: ['Copy', 'Paste (disabled)', '-', ...windowEntries],
      target: undefined,
    },
    {
      case: 'a text field focused',
      prepare: (s: Session) => s.page.locator('header input').focus(),
      rows: ['Copy (disabled)', 'Paste', '-', ...windowEntries],
      target: (s: Session) => s.page.locator('header input'),
    },
  ])('$case', async ({ case: name, prepare, rows, target }) => {
    const session = await start();
    await session.page.getByLabel('Close').waitFor();
    await prepare(session);
    expect(await openMenu(session, target?.(session))).toEqual(rows);
    await session.screenshot(`context-menu-${name.replaceAll(' ', '-')}`);
  });

  it('a debug build adds Reload and the DevTools reminder; a maximized window offers Unmaximize', async () => {
    const session = await start({ appInfo: { isDebug: true, version: '0.9.0' }, window: { isMaximized: true } });
    await session.page.getByLabel('Restore').waitFor();
    expect(await openMenu(session)).toEqual([
      'Minimize',
      'Unmaximize',
      'Close',
      '-',
      'Settings',
      '[holvex v0.9.0]',
      '-',
      'Reload',
      'DevTools (STRG+SHIFT+I)',
    ]);
  });

  it('its entries act: copy the selection, window operations, close, settings', async () => {
    const session = await start();
    const page = session.page;
    await page.getByLabel('Close').waitFor();
    const choose = async (entry: string) => {
      await openMenu(session);
      // Forced: the menu's opening animation can keep it from counting as still for long on a busy machine.
      await page.locator('.ant-dropdown:not(.ant-dropdown-hidden) li', { hasText: entry }).click({ force: true });
      await page.locator('.ant-dropdown:not(.ant-dropdown-hidden)').waitFor({ state: 'detached' });
    };
    await page.getByText('forwards', { exact: true }).selectText();
    await choose('Copy');
    await choose('Minimize');
    await choose('Maximize');
    await choose('Close');
    await session.waitForCalls('close_window');
    expect(
      session.calls.filter((c) => /^(window|clipboard)\.|close_window/.test(c.name)).map((c) => [c.name, ...c.args]),
    ).toEqual([['clipboard.writeText', 'forwards'], ['window.minimize'], ['window.maximize'], ['close_window', undefined]]);
    await choose('Settings');
    await page.locator('.ant-modal').getByText('General').waitFor();
  });

  it('Paste puts the focus back into the remembered field', async () => {
    const session = await start();
    const input = session.page.locator('header input');
    await input.waitFor();
    await input.focus();
    await openMenu(session, input);
    await session.page.locator('.ant-dropdown:not(.ant-dropdown-hidden) li', { hasText: 'Paste' }).click({ force: true });
    expect(await input.evaluate((el) => el === document.activeElement)).toBe(true);
  });

  it("Paste types the clipboard's text into the remembered field", async () => {
    const session = await start({ answers: { 'clipboard.readText': () => 'pasted host' } });
    await session.page.getByRole('button', { name: 'New Connection' }).click();
    const name = session.page.locator('.ant-drawer-open').getByLabel('Name');
    await name.fill('my ');
    await openMenu(session, name);
    await session.page.locator('.ant-dropdown:not(.ant-dropdown-hidden) li', { hasText: 'Paste' }).click({ force: true });
    await expect.poll(() => name.inputValue()).toBe('my pasted host');
    expect(session.callsOf('clipboard.readText')).toHaveLength(1);
  });
});
