import { describe, expect, it } from 'vitest';
import { browserSessions, delay } from './harness';

const start = browserSessions();

const frameStyle = (session: Awaited<ReturnType<typeof start>>) =>
  session.page.evaluate(() => {
    const layout = document.querySelector('header')!.parentElement!;
    const style = getComputedStyle(layout);
    const header = getComputedStyle(document.querySelector('header')!);
    return {
      header: [
        `${header.borderTopWidth} ${header.borderRightWidth} ${header.borderBottomWidth} ${header.borderLeftWidth}`,
        header.borderBottomStyle,
        header.borderBottomColor,
      ].join(' '),
      radius: style.borderTopLeftRadius,
      // No border drawn: no style, or (under the border reset) no width.
      border:
        style.borderTopStyle === 'none' || style.borderTopWidth === '0px'
          ? 'none'
          : `${style.borderTopWidth} ${style.borderTopStyle} ${style.borderTopColor}`,
      background: style.backgroundColor,
      body: getComputedStyle(document.body).backgroundColor,
      bodyClass: document.body.className,
    };
  });

const controls = (session: Awaited<ReturnType<typeof start>>) =>
  session.page.locator('header button[aria-label]').evaluateAll((buttons) => buttons.map((b) => b.getAttribute('aria-label')));

describe('main layout', () => {
  it.each([
    {
      case: 'frameless',
      window: { hasNativeTitlebar: false, isMaximized: false },
      buttons: ['Settings', 'Minimize', 'Maximize', 'Close'],
      frame: { radius: '12px', border: '2px solid rgb(55, 65, 81)', body: 'rgba(0, 0, 0, 0)', bodyClass: '' },
    },
    {
      case: 'frameless and maximized',
      window: { hasNativeTitlebar: false, isMaximized: true },
      buttons: ['Settings', 'Minimize', 'Restore', 'Close'],
      frame: { radius: '0px', border: 'none', body: 'rgba(0, 0, 0, 0)', bodyClass: '' },
    },
    {
      case: 'with a native title bar',
      window: { hasNativeTitlebar: true, isMaximized: false },
      buttons: ['Settings'],
      frame: { radius: '0px', border: 'none', body: 'rgb(0, 0, 0)', bodyClass: 'native-titlebar' },
    },
  ])('$case', async ({ case: name, window, buttons, frame }) => {
    const session = await start({ window });
    await session.waitForCalls('get_window');
    await session.page.getByLabel(buttons.at(-1)!).waitFor();
    await delay(100);
    expect(await controls(session)).toEqual(buttons);
    // The header's frame is its bottom border alone, whatever the window.
    expect(await frameStyle(session)).toEqual({
      ...frame,
      background: 'rgb(0, 21, 41)',
      header: '0px 0px 2px 0px solid rgb(31, 41, 55)',
    });
    expect(await session.page.locator('header').getAttribute('data-holvex-drag-region')).not.toBeNull();
    await session.screenshot(`layout-${name.replaceAll(' ', '-')}`);
  });

  it('window buttons call the window operations and close_window', async () => {
    const session = await start();
    await session.page.getByLabel('Close').waitFor();
    for (const label of ['Minimize', 'Maximize', 'Close']) await session.page.getByLabel(label).click();
    await session.waitForCalls('close_window');
    expect(session.calls.filter((c) => /^window\.|close_window/.test(c.name)).map((c) => c.name)).toEqual([
      'window.minimize',
      'window.maximize',
      'close_window',
    ]);
  });

  it('a second of resizing asks for the window once at its start and once 150 ms after its end', async () => {
    const session = await start();
    await session.waitForCalls('get_window');
    await delay(300);
    const before = session.callsOf('get_window').length;
    // Emitted by the page's own timers, as the window would, every 30 ms.
    await session.page.evaluate(async () => {
      const emit = (window as unknown as { __holvexEmit: (e: string, p: unknown) => void }).__holvexEmit;
      const end = performance.now() + 1000;
      for (;;) {
        emit('holvex://resize', { width: 1000, height: 700 });
        if (performance.now() >= end) return;
        await new Promise((resolve) => setTimeout(resolve, 30));
      }
    });
    const lastResize = session.now();
    await delay(500);
    const during = session.callsOf('get_window').slice(before);
    expect(during).toHaveLength(2);
    // The first at the start of the second of resizing, the other after its end.
    expect(during[1]!.at - during[0]!.at).toBeGreaterThanOrEqual(1100);
    expect(during[1]!.at - lastResize).toBeGreaterThanOrEqual(130);
  });

  it('the logo is animated for a second when the pointer enters the header', async () => {
    const session = await start();
    const logo = session.page.locator('header img');
    await logo.waitFor();
    expect(await logo.getAttribute('src')).toBe('logo.png');
    await session.page.mouse.move(600, 400);
    await session.page.mouse.move(600, 30);
    expect(await logo.getAttribute('src')).toBe('logo-animated.png');
    await delay(1200);
    expect(await logo.getAttribute('src')).toBe('logo.png');
  });
});
