import { Button } from 'antd';
import { useAtomValue, useSetAtom } from 'jotai';
import type { CSSProperties, ReactNode } from 'react';
import { closeWindow } from '../commands';
import { CloseGlyph, MaximizeGlyph, MinimizeGlyph, RestoreGlyph, SettingsGlyph } from '../glyphs/glyphs';
import { appWindow } from '../native';
import { clientWindowState, settingsModalVisibleState } from '../state/atoms';

const ignore = () => {};

function ControlButton(props: { label: string; glyph: ReactNode; onClick: () => void; style?: CSSProperties }) {
  return (
    <Button
      type="text"
      size="large"
      aria-label={props.label}
      icon={props.glyph}
      onClick={props.onClick}
      style={{ borderRadius: 0, ...props.style }}
    />
  );
}

/** The settings button, and the window's own buttons when it has no native title bar. */
export function WindowControls() {
  const windowInfo = useAtomValue(clientWindowState);
  const openSettings = useSetAtom(settingsModalVisibleState);
  return (
    <div className="absolute top-[2px] right-[2px] flex">
      <ControlButton label="Settings" glyph={<SettingsGlyph />} onClick={() => openSettings(true)} />
      {!windowInfo?.hasNativeTitlebar && (
        <>
          <ControlButton label="Minimize" glyph={<MinimizeGlyph />} onClick={() => appWindow.minimize().catch(ignore)} />
          {windowInfo?.isMaximized ? (
            <ControlButton
              label="Restore"
              glyph={<RestoreGlyph />}
              onClick={() => appWindow.unmaximize().catch(ignore)}
            />
          ) : (
            <ControlButton label="Maximize" glyph={<MaximizeGlyph />} onClick={() => appWindow.maximize().catch(ignore)} />
          )}
          <ControlButton
            label="Close"
            glyph={<CloseGlyph />}
            onClick={closeWindow}
            style={{ borderTopRightRadius: '0.5rem' }}
          />
        </>
      )}
    </div>
  );
}
