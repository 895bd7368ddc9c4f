import { describe, expect, it } from 'vitest';
import { browserSessions } from './harness';

const start = browserSessions();

describe('splash page', () => {
  it('shows the full logo and the tagline in a dashed box, without any script', async () => {
    const session = await start({ path: 'splash.html', viewport: { width: 500, height: 300 } });
    const page = session.page;
    await page.getByText('transporting tunnels...').waitFor();
    await page.waitForFunction(() => document.querySelector('img')!.complete);
    const looks = await page.evaluate(() => {
      const box = document.querySelector('.box')!;
      const style = getComputedStyle(box);
      const html = getComputedStyle(document.documentElement);
      const img = document.querySelector('img')!;
      return {
        scripts: document.scripts.length,
        box: [style.backgroundColor, style.borderTopStyle, style.borderTopColor, style.borderTopLeftRadius],
        document: [document.documentElement.clientHeight, box.getBoundingClientRect().height, html.overflow, html.pointerEvents, html.userSelect],
        logo: [img.naturalWidth / img.naturalHeight, img.getAttribute('src')],
        text: [getComputedStyle(document.querySelector('p')!).color, getComputedStyle(document.querySelector('p')!).fontFamily],
      };
    });
    expect(looks).toEqual({
      scripts: 0,
      box: ['rgb(0, 21, 41)', 'dashed', 'rgb(255, 255, 255)', '50px'],
      document: [300, 285, 'hidden', 'none', 'none'],
      logo: [2, 'logo-full.png'],
      text: ['rgb(255, 255, 255)', 'monospace'],
    });
    await session.screenshot('splash');
  });
});
