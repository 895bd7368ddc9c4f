import { useAtomValue } from 'jotai';
import { memo } from 'react';
import { ConnectionsPanel } from '../connections/ConnectionsPanel';
import { ForwardsPanel } from '../forwards/ForwardsPanel';
import { ProjectChooser } from '../project/ProjectChooser';
import { clientWindowState } from '../state/atoms';
import { Logo, useLogoAnimation } from './Logo';
import { WindowControls } from './WindowControls';

/** The panels do not change with the window's frame: they are not rendered again when it changes. */
const Panels = memo(function Panels() {
  return (
    <main className="mb-2 flex-1 overflow-auto rounded-b-[0.75rem]">
      <div className="mx-4 mt-4 mb-2 flex flex-col gap-4">
        <ForwardsPanel />
        <ConnectionsPanel />
      </div>
    </main>
  );
});

/** The whole page: a draggable header over the scrollable forwards and connections. */
export const MainLayout = memo(function MainLayout() {
  const windowInfo = useAtomValue(clientWindowState);
  // Also while the window is not known yet: both values are then absent.
  const frameless = !windowInfo?.hasNativeTitlebar && !windowInfo?.isMaximized;
  const { animating, animate } = useLogoAnimation();
  return (
    <div
      className={`flex h-full flex-col bg-[#001529] ${frameless ? 'rounded-[0.75rem] border-2 border-solid border-[rgb(55_65_81)]' : ''}`}
    >
      <header
        data-holvex-drag-region
        onPointerEnter={animate}
        className={`relative flex items-center border-b-2 border-solid border-[rgb(31_41_55)] p-0 ${frameless ? 'rounded-t-[0.75rem]' : ''}`}
      >
        <div className="pointer-events-none flex items-center gap-2 p-4">
          <Logo animating={animating} />
          <span className="font-mono text-[1.875rem] text-white">holvex</span>
        </div>
        <ProjectChooser />
        <WindowControls />
      </header>
      <Panels />
    </div>
  );
});
