import { describe, expect, it } from 'vitest';
import { browserSessions, deferred, delay } from './harness';

const start = browserSessions();

describe('code loaded on first use', () => {
  it.each([
    { case: 'the forward editor', chunk: /\/ForwardDrawer-/, open: 'New Forward', shows: 'Create Forward' },
    { case: 'the settings dialog', chunk: /\/SettingsModal-/, open: 'Settings', shows: 'Dangerous Stuff' },
  ])('the page starts without the code of $case, which opens once its code is there', async ({ chunk, open, shows }) => {
    const gate = deferred();
    const requested: string[] = [];
    const session = await start({
      holdAsset: (path) => {
        requested.push(path);
        return chunk.test(path) ? gate.released : undefined;
      },
    });
    await session.waitForCalls('close_splash');
    const opener = session.page.getByRole('button', { name: open }).or(session.page.getByLabel(open)).first();
    await opener.click();
    await delay(300);
    expect(await session.page.getByText(shows).count()).toBe(0);
    expect(requested.some((path) => chunk.test(path))).toBe(true);
    gate.release();
    await session.page.getByText(shows).first().waitFor();
  });
});
