import { FolderOpenFilled, PlusCircleFilled } from '@ant-design/icons';
import { App, Button, Divider, Select } from 'antd';
import { useAtom, useStore } from 'jotai';
import { useCallback, useEffect, useState } from 'react';
import { configChangeProject, configGetProjectsList } from '../commands';
import { errorText } from '../errorText';
import type { KnownProject } from '../model/project';
import { dialog, type FileFilter } from '../native';
import { projectState } from '../state/atoms';

const projectFilters: FileFilter[] = [{ name: 'holvex config', extensions: ['holvex'] }];

/** The header's choice of the active project among the known ones, with "New" and "Open" for files. */
export function ProjectChooser() {
  const [project, setProject] = useAtom(projectState);
  const store = useStore();
  const { notification } = App.useApp();
  const [choices, setChoices] = useState<KnownProject[]>([]);
  const [busy, setBusy] = useState(false);
  const [open, setOpen] = useState(false);

  const loadChoices = useCallback(() => {
    void configGetProjectsList().then((list) => list && setChoices(list));
  }, []);
  // Again after every change of the project, edits of its tree and connections included.
  useEffect(loadChoices, [project, loadChoices]);

  const showFailure = (error: unknown) =>
    notification.error({ title: 'Unable to open config', description: errorText(error) });

  const finish = () => {
    setBusy(false);
    setOpen(false);
  };

  const switchProject = async (path: string, newProject: boolean) => {
    setBusy(true);
    try {
      // The native side refuses saves of a project that is no longer the active one: the queued ones go first.
      await store.get(projectState.saved);
      const reply = await configChangeProject(path, newProject);
      if (reply) setProject(reply);
    } catch (error) {
      showFailure(error);
    } finally {
      finish();
    }
  };

  const chooseProjectFile = async (ask: () => Promise<string | string[] | null>, newProject: boolean) => {
    setBusy(true);
    try {
      const chosen = await ask();
      const path = Array.isArray(chosen) ? chosen[0] : chosen;
      if (path) await switchProject(path, newProject);
    } catch (error) {
      showFailure(error);
    } finally {
      finish();
    }
  };

  return (
    <Select
      className="min-w-[200px]"
      showSearch={{ optionFilterProp: 'label' }}
      placeholder="Choose holvex config..."
      labelInValue
      value={{ value: project.path, label: project.name }}
      options={choices.map((choice) => ({ label: choice.name, value: choice.path }))}
      open={open}
      onOpenChange={setOpen}
      onClick={loadChoices}
      loading={busy}
      // onSelect, not onChange: choosing the active project reloads it too.
      onSelect={(choice) => void switchProject(choice.value, false)}
      popupRender={(menu) => (
        <>
          {menu}
          <Divider className="!my-1" />
          {/* Keeps the focus in the chooser, so pressing a button does not close the drop-down first. */}
          <div className="flex gap-2" onMouseDown={(event) => event.preventDefault()}>
            <Button
              size="small"
              block
              icon={<PlusCircleFilled />}
              disabled={busy}
              onClick={() => chooseProjectFile(() => dialog.save({ title: 'New config', filters: projectFilters }), true)}
            >
              New
            </Button>
            <Button
              size="small"
              block
              icon={<FolderOpenFilled />}
              disabled={busy}
              onClick={() =>
                chooseProjectFile(
                  () =>
                    dialog.open({ title: 'Select holvex config', filters: projectFilters, multiple: false, directory: false }),
                  false,
                )
              }
            >
              Open
            </Button>
          </div>
        </>
      )}
    />
  );
}
