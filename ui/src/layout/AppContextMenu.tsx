import { Dropdown, type MenuProps } from 'antd';
import { useAtomValue, useSetAtom } from 'jotai';
import { useEffect, useState, type ReactNode } from 'react';
import { closeWindow } from '../commands';
import {
  CloseGlyph,
  CopyGlyph,
  MaximizeGlyph,
  MinimizeGlyph,
  PasteGlyph,
  RestoreGlyph,
  SettingsGlyph,
} from '../glyphs/glyphs';
import { appWindow, clipboard } from '../native';
import { appInfoState, clientWindowState, settingsModalVisibleState } from '../state/atoms';

const ignore = () => {};

/** What was selected and focused when the menu opened. */
interface Remembered {
  selection: string;
  focused: Element | null;
}

const isTextField = (element: Element | null) => /^(input|textarea)$/i.test(element?.tagName ?? '');

/** The right-click menu over the whole layout; the web view's own menu is suppressed everywhere. */
export function AppContextMenu({ children }: { children: ReactNode }) {
  const windowInfo = useAtomValue(clientWindowState);
  const appInfo = useAtomValue(appInfoState);
  const openSettings = useSetAtom(settingsModalVisibleState);
  const [remembered, setRemembered] = useState<Remembered>({ selection: '', focused: null });

  useEffect(() => {
    const suppress = (event: MouseEvent) => event.preventDefault();
    document.addEventListener('contextmenu', suppress);
    return () => document.removeEventListener('contextmenu', suppress);
  }, []);

  const onOpenChange = (open: boolean) =>
    setRemembered(
      open
        ? { selection: window.getSelection()?.toString() ?? '', focused: document.activeElement }
        : { selection: '', focused: null },
    );

  const hasSelection = remembered.selection !== '';
  const inTextField = isTextField(remembered.focused);
  const actions: Record<string, () => void> = {
    copy: () => void clipboard.writeText(remembered.selection).catch(ignore),
    paste: () => {
      const field = remembered.focused as HTMLElement;
      field.focus();
      void clipboard
        .readText()
        .then((text) => {
          field.focus();
          // Typed in as the user would: the field's own input handling (and undo) sees it.
          document.execCommand('insertText', false, text);
        })
        .catch(ignore);
    },
    minimize: () => void appWindow.minimize().catch(ignore),
    maximize: () => void appWindow.maximize().catch(ignore),
    unmaximize: () => void appWindow.unmaximize().catch(ignore),
    close: () => void closeWindow(),
    settings: () => openSettings(true),
    reload: () => window.location.reload(),
  };
  const items: MenuProps['items'] = [
    ...(hasSelection || inTextField
      ? [
          { key: 'copy', label: 'Copy', icon: <CopyGlyph />, disabled: !hasSelection },
          { key: 'paste', label: 'Paste', icon: <PasteGlyph />, disabled: !inTextField },
          { type: 'divider' as const },
        ]
      : []),
    { key: 'minimize', label: 'Minimize', icon: <MinimizeGlyph /> },
    windowInfo?.isMaximized
      ? { key: 'unmaximize', label: 'Unmaximize', icon: <RestoreGlyph /> }
      : { key: 'maximize', label: 'Maximize', icon: <MaximizeGlyph /> },
    { key: 'close', label: 'Close', icon: <CloseGlyph /> },
    { type: 'divider' },
    { key: 'settings', label: 'Settings', icon: <SettingsGlyph /> },
    { type: 'group', label: `holvex v${appInfo?.version ?? ''}` },
    ...(appInfo?.isDebug
      ? [
          { type: 'divider' as const },
          { key: 'reload', label: 'Reload' },
          // Only a reminder of the key combination.
          { key: 'devtools', label: 'DevTools (STRG+SHIFT+I)' },
        ]
      : []),
  ];

  return (
    <Dropdown
      trigger={['contextMenu']}
      menu={{ items, onClick: ({ key }) => actions[key]?.() }}
      onOpenChange={onOpenChange}
    >
      <div className="h-full">{children}</div>
    </Dropdown>
  );
}
