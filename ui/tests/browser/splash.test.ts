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

  it("the full logo leaves a transparent margin at each side, so the name's last letter is whole", async () => {
    const session = await start({ path: 'splash.html' });
    await session.page.waitForFunction(() => document.querySelector('img')!.complete);
    const opaqueColumns = await session.page.evaluate(() => {
      const img = document.querySelector('img')!;
      const canvas = document.createElement('canvas');
      [canvas.width, canvas.height] = [img.naturalWidth, img.naturalHeight];
      const context = canvas.getContext('2d')!;
      context.drawImage(img, 0, 0);
      const opaque = (x: number) =>
        context.getImageData(x, 0, 1, canvas.height).data.some((value, index) => index % 4 === 3 && value > 0);
      const columns = Array.from({ length: canvas.width }, (_, x) => x).filter(opaque);
      return [columns[0], canvas.width - 1 - columns.at(-1)!];
    });
    // The mark keeps a tenth of the height on its left; the name as much on its right, give or take its glyph.
    expect(opaqueColumns[0]).toBeGreaterThanOrEqual(40);
    expect(opaqueColumns[1]).toBeGreaterThanOrEqual(40);
  });
});
