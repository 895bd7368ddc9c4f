import { describe, expect, it } from 'vitest';
import { fatalErrorText, showFatalError } from './fatalError';
import { installFakeBridge } from './testing/fakeBridge';

describe('fatal error dialog', () => {
  it.each([
    { error: undefined, text: 'Failed.\n\nPlease restart the app.' },
    { error: null, text: 'Failed.\n\nPlease restart the app.' },
    { error: '', text: 'Failed.\n\nPlease restart the app.' },
    { error: 'project config does not exist', text: 'Failed.\n\nError: "project config does not exist"\n\nPlease restart the app.' },
    { error: { code: 1 }, text: 'Failed.\n\nError: {"code":1}\n\nPlease restart the app.' },
    { error: new Error('the native interface is not available'), text: 'Failed.\n\nError: "the native interface is not available"\n\nPlease restart the app.' },
  ])('message with error $error', ({ error, text }) => {
    expect(fatalErrorText('Failed.', error)).toBe(text);
  });

  it('is a native error dialog titled "Fatal Error" unless a title is given', async () => {
    const bridge = installFakeBridge(async () => null);
    showFatalError({ message: 'Failed to get app info' });
    showFatalError({ title: 'Configuration Error', message: 'Failed to read configuration.', error: 'x' });
    expect(bridge.messages).toEqual([
      { text: 'Failed to get app info\n\nPlease restart the app.', options: { title: 'Fatal Error', kind: 'error' } },
      {
        text: 'Failed to read configuration.\n\nError: "x"\n\nPlease restart the app.',
        options: { title: 'Configuration Error', kind: 'error' },
      },
    ]);
  });
});
