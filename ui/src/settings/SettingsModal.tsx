import { Button, Divider, Modal, Popconfirm, Switch, Tooltip } from 'antd';
import { useAtom, useAtomValue, useSetAtom } from 'jotai';
import type { ReactNode } from 'react';
import { resetApplication, showInFolder } from '../commands';
import { appInfoState, appSettingsState, projectState, settingsModalVisibleState } from '../state/atoms';
import { forwardsSelector } from '../state/selectors';
import { switchUnsafeSsh, switchUpdateCheck, switchUpdateInstall } from './settingsSwitches';
import { UpdateButton } from './UpdateButton';

const unsafeSshTooltip =
  'This setting enables outdated ssh connection standards. Even with this setting enabled, newer standards will be preferred as long as the server supports them.';

function SettingSwitch(props: { label: ReactNode; checked: boolean; onChange: (on: boolean) => void }) {
  return (
    <label className="flex items-center gap-3">
      <Switch checked={props.checked} onChange={props.onChange} />
      {props.label}
    </label>
  );
}

function Fact(props: { label: string; value: string | undefined }) {
  return (
    <div>
      <div className="text-xs text-white/45">{props.label}</div>
      <div>{props.value}</div>
    </div>
  );
}

function DangerButton(props: { label: string; question: string; onConfirm: () => void }) {
  return (
    <Popconfirm title={props.question} okText="Yes" cancelText="No" onConfirm={props.onConfirm}>
      <Button danger>{props.label}</Button>
    </Popconfirm>
  );
}

export function SettingsModal() {
  const [open, setOpen] = useAtom(settingsModalVisibleState);
  const [settings, setSettings] = useAtom(appSettingsState);
  const appInfo = useAtomValue(appInfoState);
  const setForwards = useSetAtom(forwardsSelector);
  const setProject = useSetAtom(projectState);

  return (
    <Modal open={open} width="80%" footer={null} onCancel={() => setOpen(false)}>
      <img
        src="logo-full.png"
        alt=""
        className="pointer-events-none absolute right-2 bottom-0 h-64 opacity-10"
      />
      <div className="relative">
      <Divider titlePlacement="start">General</Divider>
      <div className="grid grid-cols-6 items-center gap-2">
        <Fact label="Version" value={`v${appInfo?.version ?? ''}`} />
        <Fact label="Build" value={appInfo?.commit} />
        <div className="col-span-4">
          <UpdateButton version={appInfo?.version} autoCheck={open && settings.startupUpdateCheck} />
        </div>
      </div>
      <Button className="mt-4" onClick={() => appInfo && void showInFolder(appInfo.configPath)}>
        Open config directory
      </Button>
      <Divider titlePlacement="start">Settings</Divider>
      <div className="flex flex-col gap-3">
        <SettingSwitch
          label="Check for updates on startup?"
          checked={settings.startupUpdateCheck}
          onChange={(on) => setSettings(switchUpdateCheck(on))}
        />
        <SettingSwitch
          label="Install automatically?"
          checked={settings.startupUpdateInstall}
          onChange={(on) => setSettings(switchUpdateInstall(on))}
        />
        <SettingSwitch
          label={
            <Tooltip title={unsafeSshTooltip}>
              <span>Allow outdated ssh connections?</span>
            </Tooltip>
          }
          checked={settings.enableUnsafeSsh}
          onChange={(on) => setSettings(switchUnsafeSsh(on))}
        />
      </div>
      <Divider titlePlacement="start">Dangerous Stuff</Divider>
      <div className="flex flex-wrap gap-3">
        <DangerButton
          label="Delete all forwards"
          question="Are you sure you want to delete all forwards?"
          onConfirm={() => setForwards([])}
        />
        <DangerButton
          label="Delete all forwards and connections"
          question="Are you sure you want to delete all connections including the forwards?"
          onConfirm={() => setProject((project) => ({ ...project, treeNodes: [], connections: [] }))}
        />
        <DangerButton label="Reset everything" question="Are you sure you want to reset everything?" onConfirm={resetApplication} />
      </div>
      </div>
    </Modal>
  );
}
