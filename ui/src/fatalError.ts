import { dialog } from './native';

export interface FatalError {
  message: string;
  /** "Fatal Error" when absent. */
  title?: string;
  error?: unknown;
}

/** Shows the native error dialog that asks the user to restart; a failure to show it is ignored. */
export function showFatalError({ message, title, error }: FatalError): void {
  dialog.message(fatalErrorText(message, error), { title: title ?? 'Fatal Error', kind: 'error' }).catch(() => {});
}

export function fatalErrorText(message: string, error?: unknown): string {
  // A thrown Error turns to "{}" as JSON; its message is what tells the user something.
  const value = error instanceof Error ? error.message : error;
  const shown = value === undefined || value === null || value === '' ? '' : `\n\nError: ${JSON.stringify(value)}`;
  return `${message}${shown}\n\nPlease restart the app.`;
}
