import { Button, type ButtonProps } from 'antd';
import { useCallback, useEffect, useState } from 'react';
import { installUpdate } from '../commands';
import { updater, type UpdateManifest } from '../native';

type Found = { kind: 'unchecked' } | { kind: 'upToDate' } | { kind: 'update'; manifest: UpdateManifest };

/**
 * Checks for an update and offers to install it. `autoCheck` runs a check when it becomes true (the dialog opened
 * with checking on start-up set, or that setting switched on while the dialog is open).
 */
export function UpdateButton({ version, autoCheck }: { version: string | undefined; autoCheck: boolean }) {
  const [found, setFound] = useState<Found>({ kind: 'unchecked' });
  const [busy, setBusy] = useState(false);

  const check = useCallback(() => {
    setBusy(true);
    updater
      .check()
      .then(
        (result) => setFound(result.available ? { kind: 'update', manifest: result.manifest } : { kind: 'upToDate' }),
        () => {}, // a failed check leaves the button as it was
      )
      .finally(() => setBusy(false));
  }, []);

  useEffect(() => {
    if (autoCheck) check();
  }, [autoCheck, check]);

  const install = () => {
    setBusy(true); // stays busy: a successful installation restarts the program
    void installUpdate();
  };
  const look: Pick<ButtonProps, 'type' | 'className' | 'onClick' | 'children'> =
    found.kind === 'update'
      ? { type: 'primary', onClick: install, children: `Update to v${found.manifest.version}` }
      : found.kind === 'upToDate'
        ? {
            type: 'text',
            className: '!bg-[rgb(21_128_61)] hover:!bg-[rgb(22_101_52)]',
            onClick: check,
            children: `Up to date (v${version ?? ''})`,
          }
        : { type: 'dashed', onClick: check, children: 'Check for updates' };
  return <Button size="small" loading={busy} {...look} />;
}
