/** The forward tree's logic, apart from its look: entries for the tree view, lookups, moves and removals. */
import { produce } from 'immer';
import type { Connection } from '../model/connection';
import type { ClientForwardStatus } from '../model/status';
import type { ForwardNode, ForwardTreeCategory, TreeNode } from '../model/tree';

/** What the panel knows besides the tree: the reported statuses, the ticked ids and the project's connections. */
export interface ForwardsView {
  statuses: Record<string, ClientForwardStatus>;
  ticked: string[];
  connections: Connection[];
}

interface EntryBase {
  key: string;
  /** The row's tooltip: the node's name (the tree's own default is "---"). */
  title: string;
  disableCheckbox: boolean;
  children?: TreeEntry[];
}

export interface CategoryEntry extends EntryBase {
  node: ForwardTreeCategory;
  children: TreeEntry[];
}

export interface ForwardEntry extends EntryBase {
  node: ForwardNode;
  /** Absent when no connection of the project has the item's `connectionId`. */
  connection?: Connection;
  status?: ClientForwardStatus;
  ticked: boolean;
  /** Ticked, but not reported active or failed yet. */
  spinning: boolean;
}

export type TreeEntry = CategoryEntry | ForwardEntry;

export function buildTreeNode(node: TreeNode, view: ForwardsView): TreeEntry {
  if (node.type === 'category') {
    return {
      key: node.id,
      title: node.name,
      node,
      disableCheckbox: !categoryHasForward(node),
      children: node.children.map((child) => buildTreeNode(child, view)),
    };
  }
  const connection = view.connections.find((candidate) => candidate.id === node.connectionId);
  const status = view.statuses[node.id];
  const ticked = view.ticked.includes(node.id);
  const spinning = ticked && (status === undefined || status.type === 'connecting');
  return { key: node.id, title: node.name, node, connection, status, ticked, spinning, disableCheckbox: spinning || !connection };
}

/** The forward items that ticking or unticking the entry changes: itself, or those below it, if enabled. */
function tickableForwards(entry: TreeEntry): string[] {
  if (entry.node.type === 'forward') return entry.disableCheckbox ? [] : [entry.key];
  return entry.children!.flatMap(tickableForwards);
}

/**
 * The ids that should run once the entry is ticked (`tick`) or unticked on top of `running`: ticking a category
 * ticks every enabled forward item below it, unticking unticks them; disabled ones keep their state.
 */
export function tickedAfter(running: string[], entry: TreeEntry, tick: boolean): string[] {
  const changed = tickableForwards(entry);
  return tick
    ? [...running, ...changed.filter((id) => !running.includes(id))]
    : running.filter((id) => !changed.includes(id));
}

/** Whether some forward item lies anywhere below the category. */
export function categoryHasForward(category: ForwardTreeCategory): boolean {
  return category.children.some((child) => child.type === 'forward' || categoryHasForward(child));
}

/** The first node with the id, depth first with the children in order. */
export function findTreeNode(tree: TreeNode[], id: string): TreeNode | undefined {
  for (const node of tree) {
    if (node.id === id) return node;
    if (node.type === 'category') {
      const found = findTreeNode(node.children, id);
      if (found) return found;
    }
  }
  return undefined;
}

/** The category whose children hold the node with the id (depth first); undefined for a top-level node. */
export function findParentCategory(tree: TreeNode[], id: string): ForwardTreeCategory | undefined {
  for (const node of tree) {
    if (node.type !== 'category') continue;
    if (node.children.some((child) => child.id === id)) return node;
    const found = findParentCategory(node.children, id);
    if (found) return found;
  }
  return undefined;
}

/** The list that holds the node with the id: its category's children or the top level. */
function listHolding(tree: TreeNode[], id: string): TreeNode[] {
  return findParentCategory(tree, id)?.children ?? tree;
}

/** Removes the node with the id from its list (in place, for a draft); the removed node. */
function takeTreeNode(tree: TreeNode[], id: string): TreeNode | undefined {
  const list = listHolding(tree, id);
  const index = list.findIndex((node) => node.id === id);
  return index < 0 ? undefined : list.splice(index, 1)[0];
}

/** A copy of the tree without the node with the id. */
export function removeTreeNode(tree: TreeNode[], id: string): TreeNode[] {
  return produce(tree, (draft) => void takeTreeNode(draft, id));
}

/**
 * A copy of the tree without the forward items of the connection, at any depth; categories stay, and so does the
 * item with the id `kept` (the one being edited while its connection is deleted).
 */
export function removeConnectionForwards(tree: TreeNode[], connectionId: string, kept?: string): TreeNode[] {
  return tree
    .filter((node) => node.type === 'category' || node.connectionId !== connectionId || node.id === kept)
    .map((node) =>
      node.type === 'category'
        ? { ...node, children: removeConnectionForwards(node.children, connectionId, kept) }
        : node,
    );
}

/** Where a dragged node goes relative to the target: as its first child, or before or after it in its list. */
export type DropPlace = 'into' | 'before' | 'after';

/**
 * The place of a drop as the tree reports it: `dropPosition` counts in the target's level, so less the
 * target's index (the last part of its position "0-2-1") it is -1 above the target.
 */
export function dropPlace(drop: { dropToGap: boolean; dropPosition: number; targetPos: string }): DropPlace {
  if (!drop.dropToGap) return 'into';
  const index = Number(drop.targetPos.split('-').at(-1));
  return drop.dropPosition - index === -1 ? 'before' : 'after';
}

/** Whether a node may be dropped there: onto a category's body, or into any gap, never into its own subtree. */
export function canDrop(tree: TreeNode[], draggedId: string, targetId: string, place: DropPlace): boolean {
  const dragged = findTreeNode(tree, draggedId);
  const target = findTreeNode(tree, targetId);
  if (!dragged || !target || draggedId === targetId) return false;
  if (dragged.type === 'category' && findTreeNode(dragged.children, targetId)) return false;
  return place !== 'into' || target.type === 'category';
}

/** A copy of the tree with the dragged node moved to its drop place; the tree itself when the drop is refused. */
export function moveTreeNode(tree: TreeNode[], draggedId: string, targetId: string, place: DropPlace): TreeNode[] {
  if (!canDrop(tree, draggedId, targetId, place)) return tree;
  return produce(tree, (draft) => {
    const dragged = takeTreeNode(draft, draggedId)!;
    if (place === 'into') {
      (findTreeNode(draft, targetId) as ForwardTreeCategory).children.unshift(dragged);
      return;
    }
    const list = listHolding(draft, targetId);
    const index = list.findIndex((node) => node.id === targetId);
    list.splice(place === 'before' ? index : index + 1, 0, dragged);
  });
}

/** A copy of the tree whose node with the id has these fields copied onto it, wherever it is. */
export function updateTreeNode(tree: TreeNode[], id: string, fields: Partial<TreeNode>): TreeNode[] {
  return produce(tree, (draft) => {
    const node = findTreeNode(draft, id);
    if (node) Object.assign(node, fields);
  });
}
