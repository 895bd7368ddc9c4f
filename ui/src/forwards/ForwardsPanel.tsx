import { CheckOutlined, DatabaseOutlined, EditOutlined, FolderFilled, FolderOutlined } from '@ant-design/icons';
import { Button, Card, Empty, Space, Tree } from 'antd';
import { useAtom, useAtomValue } from 'jotai';
import { useCallback, useMemo, useState } from 'react';
import type { CategoryValues } from '../editors/CategoryDrawer';
import { CategoryEditor, ForwardEditor } from '../editors/deferredEditors';
import type { EditorState } from '../editors/RoundedDrawer';
import { useAppEvent } from '../hooks/useAppEvent';
import { isDefined } from '../isDefined';
import type { AppEvent, ClientForwardStatus } from '../model/status';
import type { ForwardNode, ForwardTreeCategory, TreeNode } from '../model/tree';
import { newId } from '../newId';
import { connectionsSelector, expandedForwardsSelector, forwardsSelector } from '../state/selectors';
import { ForwardTitle } from './ForwardTitle';
import {
  buildTreeNode,
  canDrop,
  dropPlace,
  findTreeNode,
  moveTreeNode,
  tickedAfter,
  updateTreeNode,
  type TreeEntry,
} from './forwardTree';
import { useTickedForwards } from './useTickedForwards';

const isForward = (node: TreeNode): node is ForwardNode => node.type === 'forward';

function EntryTitle({ entry }: { entry: TreeEntry }) {
  if (entry.node.type === 'forward') return <ForwardTitle entry={entry as Extract<TreeEntry, { ticked: boolean }>} />;
  return (
    <span className="flex items-center gap-2">
      <FolderFilled />
      {entry.node.name}
    </span>
  );
}

/**
 * The project's forward tree: ticking starts and stops forwards (the ticks always show what the native side
 * reports running), each forward shows its status; in edit mode the entries open their editors and can be
 * dragged into another order.
 */
export function ForwardsPanel() {
  const [tree, setTree] = useAtom(forwardsSelector);
  const [expanded, setExpanded] = useAtom(expandedForwardsSelector);
  const connections = useAtomValue(connectionsSelector);
  const [editing, setEditing] = useState(false);
  const [statuses, setStatuses] = useState<Record<string, ClientForwardStatus>>({});
  const running = useTickedForwards();
  const { ticked, refresh } = running;
  const [categoryEditor, setCategoryEditor] = useState<EditorState<ForwardTreeCategory>>({ open: false });
  const [forwardEditor, setForwardEditor] = useState<EditorState<ForwardNode>>({ open: false });

  useAppEvent(
    useCallback(
      (event: AppEvent) => {
        if (event.type !== 'forwardsStatus') return;
        setStatuses(event.payload);
        refresh();
      },
      [refresh],
    ),
  );

  const entries = useMemo(
    () => tree.map((node) => buildTreeNode(node, { statuses, ticked, connections })),
    [tree, statuses, ticked, connections],
  );

  /** Sends the complete set of forward items that should run. */
  const startCheckedForwards = (keys: string[]) => {
    const forwards = keys
      .map((key) => findTreeNode(tree, key))
      .filter(isDefined)
      .filter(isForward);
    running.start(forwards);
  };

  const openEditor = (node: TreeNode) =>
    node.type === 'category'
      ? setCategoryEditor({ open: true, item: node })
      : setForwardEditor({ open: true, item: node });

  const newForward = () => setForwardEditor({ open: true });
  const newCategory = () => setCategoryEditor({ open: true });

  const createCategory = ({ name }: CategoryValues) =>
    setTree((nodes) => [...nodes, { name, type: 'category', id: newId(), children: [] }]);
  const updateCategory = (category: ForwardTreeCategory) =>
    setTree((nodes) => updateTreeNode(nodes, category.id, category));

  return (
    <Card
      title="forwards"
      extra={
        <Space>
          <Button type="dashed" icon={<DatabaseOutlined />} onClick={newForward}>
            New Forward
          </Button>
          <Button type="dashed" icon={<FolderOutlined />} onClick={newCategory}>
            New Category
          </Button>
          <Button
            type={editing ? 'primary' : 'dashed'}
            icon={editing ? <CheckOutlined /> : <EditOutlined />}
            style={{ transition: 'all 300ms' }}
            onClick={() => setEditing(!editing)}
          >
            {editing ? 'Done' : 'Edit & Reorder'}
          </Button>
        </Space>
      }
    >
      {tree.length === 0 ? (
        <Empty description={false}>
          <Space>
            <Button icon={<FolderOutlined />} onClick={newCategory}>
              New Category
            </Button>
            <Button icon={<DatabaseOutlined />} onClick={newForward}>
              New Forward
            </Button>
          </Space>
        </Empty>
      ) : (
        <Tree<TreeEntry>
          blockNode
          // A click ticks in normal mode; in edit mode it opens the editor, and nothing stays selected.
          selectable={editing}
          selectedKeys={[]}
          checkable={!editing}
          draggable={editing}
          treeData={entries}
          titleRender={(entry) => <EntryTitle entry={entry} />}
          checkedKeys={ticked}
          onCheck={(_, { node, checked }) => startCheckedForwards(tickedAfter(running.latest(), node, checked))}
          expandedKeys={expanded}
          onExpand={(keys) => setExpanded(keys.map(String))}
          onClick={(_, entry) => editing && openEditor(entry.node)}
          allowDrop={({ dragNode, dropNode, dropPosition }) =>
            canDrop(tree, dragNode.key, dropNode.key, dropPosition === 0 ? 'into' : 'after')
          }
          onDrop={(drop) =>
            setTree((nodes) =>
              moveTreeNode(
                nodes,
                String(drop.dragNode.key),
                String(drop.node.key),
                dropPlace({ dropToGap: drop.dropToGap, dropPosition: drop.dropPosition, targetPos: drop.node.pos }),
              ),
            )
          }
        />
      )}
      <CategoryEditor
        open={categoryEditor.open}
        item={categoryEditor.item}
        onClose={() => setCategoryEditor((editor) => ({ ...editor, open: false }))}
        onCreate={createCategory}
        onUpdate={updateCategory}
      />
      <ForwardEditor
        open={forwardEditor.open}
        item={forwardEditor.item}
        onClose={() => setForwardEditor((editor) => ({ ...editor, open: false }))}
      />
    </Card>
  );
}
