import { describe, expect, it } from 'vitest';
import type { Connection } from '../model/connection';
import type { ClientForwardStatus } from '../model/status';
import type { ForwardNode, ForwardTreeCategory, TreeNode } from '../model/tree';
import {
  buildTreeNode,
  categoryHasForward,
  dropPlace,
  findParentCategory,
  findTreeNode,
  moveTreeNode,
  removeConnectionForwards,
  removeTreeNode,
  tickedAfter,
  updateTreeNode,
  type DropPlace,
  type ForwardEntry,
} from './forwardTree';

const category = (id: string, ...children: TreeNode[]): ForwardTreeCategory => ({
  type: 'category',
  id,
  name: id,
  children,
});
const forward = (id: string, connectionId: string): ForwardNode => ({
  type: 'forward',
  forwardType: 'ssh',
  id,
  name: id,
  connectionId,
  forwards: [],
});

// a holds a forward item three levels down; e only empty categories.
const tree: TreeNode[] = [
  category('a', category('a1', category('a11', forward('f3', 's1')))),
  category('e', category('e1'), category('e2')),
  forward('f1', 's1'),
  category('c', forward('f2', 'k1'), forward('f4', 's1')),
  forward('f5', 'gone'),
];

/** The tree's shape as text: a category is its id with its children in parentheses. */
const shape = (nodes: TreeNode[]): string =>
  nodes.map((node) => (node.type === 'category' ? `${node.id}(${shape(node.children)})` : node.id)).join(' ');

/** The same with the names, which the fixture makes equal to the ids. */
const names = (nodes: TreeNode[]): string =>
  nodes.map((node) => (node.type === 'category' ? `${node.name}(${names(node.children)})` : node.name)).join(' ');

const connections: Connection[] = [
  { type: 'ssh', id: 's1', name: 'ssh', connections: [] },
  { type: 'kubernetes', id: 'k1', name: 'cluster', config: { type: 'infer' } },
];

describe('categoryHasForward', () => {
  it.each([
    { id: 'a', has: true },
    { id: 'a11', has: true },
    { id: 'e', has: false },
    { id: 'e1', has: false },
    { id: 'c', has: true },
  ])('$id: $has', ({ id, has }) => {
    expect(categoryHasForward(findTreeNode(tree, id) as ForwardTreeCategory)).toBe(has);
  });
});

describe('tickedAfter', () => {
  // f5 has no connection (disabled); f1 spins (ticked, no status yet), so it is disabled too.
  const view = { statuses: {}, ticked: ['f1'], connections };
  it.each([
    { case: 'ticking a forward item adds it at the end', running: ['f1'], id: 'f4', tick: true, result: ['f1', 'f4'] },
    { case: 'unticking one removes it', running: ['f3', 'f4'], id: 'f3', tick: false, result: ['f4'] },
    { case: 'ticking a category adds what is below it', running: ['f1'], id: 'c', tick: true, result: ['f1', 'f2', 'f4'] },
    { case: 'deep below too, once', running: ['f3'], id: 'a', tick: true, result: ['f3'] },
    { case: 'unticking a category removes them', running: ['f2', 'f1', 'f4'], id: 'c', tick: false, result: ['f1'] },
    { case: 'a disabled item keeps its state', running: ['f1'], id: 'f1', tick: false, result: ['f1'] },
    { case: 'nor does ticking add one', running: [], id: 'f5', tick: true, result: [] },
  ])('$case', ({ running, id, tick, result }) => {
    expect(tickedAfter(running, buildTreeNode(findTreeNode(tree, id)!, view), tick)).toEqual(result);
  });
});

describe('buildTreeNode', () => {
  it('a category of empty categories is disabled, one with a forward item three levels down is not', () => {
    const view = { statuses: {}, ticked: [], connections };
    expect(buildTreeNode(tree[0]!, view).disableCheckbox).toBe(false);
    const empty = buildTreeNode(tree[1]!, view);
    expect(empty.disableCheckbox).toBe(true);
    expect(empty.children?.map((child) => [child.key, child.disableCheckbox])).toEqual([
      ['e1', true],
      ['e2', true],
    ]);
  });

  const active: ClientForwardStatus = { type: 'active' };
  const failed: ClientForwardStatus = { type: 'error', error_name: 'Port already in use', error: 'x' };
  it.each([
    { case: 'idle', id: 'f1', ticked: false, status: undefined, spinning: false, disabled: false },
    { case: 'ticked without status', id: 'f1', ticked: true, status: undefined, spinning: true, disabled: true },
    { case: 'ticked and connecting', id: 'f1', ticked: true, status: { type: 'connecting' }, spinning: true, disabled: true },
    { case: 'ticked and active', id: 'f1', ticked: true, status: active, spinning: false, disabled: false },
    { case: 'failed, no longer ticked', id: 'f1', ticked: false, status: failed, spinning: false, disabled: false },
    { case: 'connection of another kind', id: 'f2', ticked: false, status: undefined, spinning: false, disabled: false },
    { case: 'connection missing', id: 'f5', ticked: false, status: undefined, spinning: false, disabled: true },
  ] as const)('forward item $case', ({ id, ticked, status, spinning, disabled }) => {
    const statuses: Record<string, ClientForwardStatus> = status ? { [id]: status } : {};
    const view = { statuses, ticked: ticked ? [id] : [], connections };
    const entry = buildTreeNode(findTreeNode(tree, id)!, view) as ForwardEntry;
    expect({ spinning: entry.spinning, disabled: entry.disableCheckbox, ticked: entry.ticked }).toEqual({
      spinning,
      disabled,
      ticked,
    });
    expect(entry.status).toEqual(status);
    const connectionId = (findTreeNode(tree, id) as ForwardNode).connectionId;
    expect(entry.connection).toBe(connections.find((c) => c.id === connectionId));
  });
});

describe('findTreeNode and findParentCategory', () => {
  const withTwin = [category('x', forward('twin', 'first')), forward('twin', 'second')];
  it.each([
    { id: 'f3', parent: 'a11' },
    { id: 'a1', parent: 'a' },
    { id: 'f4', parent: 'c' },
    { id: 'f1', parent: undefined },
    { id: 'nothing', parent: undefined },
  ])('$id lies in $parent', ({ id, parent }) => {
    expect(findTreeNode(tree, id)?.id).toBe(id === 'nothing' ? undefined : id);
    expect(findParentCategory(tree, id)?.id).toBe(parent);
  });

  it('finds the first match depth first', () => {
    expect((findTreeNode(withTwin, 'twin') as ForwardNode).connectionId).toBe('first');
  });
});

describe('moveTreeNode', () => {
  const unchanged = shape(tree);
  it.each<{ case: string; dragged: string; target: string; place: DropPlace; result: string }>([
    {
      case: 'onto a category: its first child',
      dragged: 'f1',
      target: 'c',
      place: 'into',
      result: 'a(a1(a11(f3))) e(e1() e2()) c(f1 f2 f4) f5',
    },
    {
      case: 'into the gap below an expanded category: after it at its level',
      dragged: 'f1',
      target: 'c',
      place: 'after',
      result: 'a(a1(a11(f3))) e(e1() e2()) c(f2 f4) f1 f5',
    },
    {
      case: 'into the gap above a node: before it',
      dragged: 'f4',
      target: 'f1',
      place: 'before',
      result: 'a(a1(a11(f3))) e(e1() e2()) f4 f1 c(f2) f5',
    },
    {
      case: 'out of a deep category to the top level',
      dragged: 'f3',
      target: 'e',
      place: 'after',
      result: 'a(a1(a11())) e(e1() e2()) f3 f1 c(f2 f4) f5',
    },
    {
      case: 'a category into another',
      dragged: 'e',
      target: 'a11',
      place: 'into',
      result: 'a(a1(a11(e(e1() e2()) f3))) f1 c(f2 f4) f5',
    },
    { case: 'onto a forward item: refused', dragged: 'f1', target: 'f2', place: 'into', result: unchanged },
    { case: 'into its own subtree: refused', dragged: 'a', target: 'a11', place: 'into', result: unchanged },
    { case: 'beside a node of its own subtree: refused', dragged: 'a', target: 'f3', place: 'after', result: unchanged },
    { case: 'onto itself: refused', dragged: 'c', target: 'c', place: 'into', result: unchanged },
  ])('$case', ({ dragged, target, place, result }) => {
    expect(shape(moveTreeNode(tree, dragged, target, place))).toBe(result);
  });

  it('leaves the given tree as it was', () => {
    moveTreeNode(tree, 'f1', 'c', 'into');
    expect(shape(tree)).toBe(unchanged);
  });
});

describe('dropPlace', () => {
  it.each([
    { dropToGap: false, dropPosition: 3, targetPos: '0-3', place: 'into' },
    { dropToGap: true, dropPosition: 2, targetPos: '0-3', place: 'before' },
    { dropToGap: true, dropPosition: 4, targetPos: '0-3', place: 'after' },
    { dropToGap: true, dropPosition: -1, targetPos: '0-1-0', place: 'before' },
    { dropToGap: true, dropPosition: 1, targetPos: '0-1-0', place: 'after' },
  ])('gap $dropToGap, position $dropPosition at $targetPos: $place', ({ place, ...drop }) => {
    expect(dropPlace(drop)).toBe(place);
  });
});

describe('edits', () => {
  it.each([
    { id: 'f3', fields: { name: 'renamed' }, result: 'a(a1(a11(renamed))) e(e1() e2()) f1 c(f2 f4) f5' },
    { id: 'e', fields: { name: 'group' }, result: 'a(a1(a11(f3))) group(e1() e2()) f1 c(f2 f4) f5' },
    { id: 'nothing', fields: { name: 'x' }, result: shape(tree) },
  ])('updateTreeNode copies the fields onto $id wherever it is', ({ id, fields, result }) => {
    const updated = updateTreeNode(tree, id, fields);
    expect(names(updated)).toBe(result);
    // The ids and places stay.
    expect(shape(updated)).toBe(shape(tree));
  });

  it.each([
    { id: 'f4', result: 'a(a1(a11(f3))) e(e1() e2()) f1 c(f2) f5' },
    { id: 'f1', result: 'a(a1(a11(f3))) e(e1() e2()) c(f2 f4) f5' },
    { id: 'a1', result: 'a() e(e1() e2()) f1 c(f2 f4) f5' },
  ])('removeTreeNode $id', ({ id, result }) => {
    expect(shape(removeTreeNode(tree, id))).toBe(result);
  });

  it.each([
    { connection: 's1', kept: undefined, result: 'a(a1(a11())) e(e1() e2()) c(f2) f5' },
    { connection: 'k1', kept: undefined, result: 'a(a1(a11(f3))) e(e1() e2()) f1 c(f4) f5' },
    { connection: 'none', kept: undefined, result: shape(tree) },
    { connection: 's1', kept: 'f4', result: 'a(a1(a11())) e(e1() e2()) c(f2 f4) f5' },
  ])(
    'the forward items of connection $connection go at any depth but $kept, the categories stay',
    ({ connection, kept, result }) => {
      expect(shape(removeConnectionForwards(tree, connection, kept))).toBe(result);
    },
  );
});
