import { Drawer } from 'antd';
import type { ReactNode, RefObject } from 'react';

/** What every editor is given: whether it is open, the edited item (none when creating) and how to close it. */
export interface EditorProps<T> {
  open: boolean;
  item?: T;
  onClose: () => void;
}

/** An editor's state as its owner keeps it: the item stays while the editor closes, so its look does not jump. */
export type EditorState<T> = Pick<EditorProps<T>, 'open' | 'item'>;

const corner = '0.75rem';

/**
 * A side panel from the right over a dimmed page, rounded like the window's frame, without a close cross: the
 * mask and the Escape key close it like "Cancel".
 */
export function RoundedDrawer(props: {
  open: boolean;
  onClose: () => void;
  title: string;
  actions: ReactNode;
  size?: number;
  /** Focused whenever the panel has opened. */
  focus?: RefObject<{ focus: () => void } | null>;
  children: ReactNode;
}) {
  return (
    <Drawer
      open={props.open}
      onClose={props.onClose}
      afterOpenChange={(open) => open && props.focus?.current?.focus()}
      title={props.title}
      extra={props.actions}
      size={props.size}
      closable={false}
      styles={{
        mask: { borderRadius: corner },
        wrapper: { borderTopRightRadius: corner, borderBottomRightRadius: corner },
        section: { borderTopRightRadius: corner, borderBottomRightRadius: corner },
      }}
    >
      {props.children}
    </Drawer>
  );
}
