import { createStore, type WritableAtom } from 'jotai';
import { describe, expect, it } from 'vitest';
import type { ClientProject } from '../model/project';
import { installFakeBridge } from '../testing/fakeBridge';
import { projectState } from './atoms';
import { connectionsSelector, expandedForwardsSelector, forwardsSelector } from './selectors';

// One shape for the table of the three selectors.
type AnySelector = WritableAtom<unknown, [unknown], void>;

const project: ClientProject = {
  name: 'work',
  path: '/p/work.holvex',
  treeNodes: [{ type: 'category', id: 'c1', name: 'Cat', children: [] }],
  expandedTreeNodes: [],
  connections: [{ type: 'kubernetes', id: 'k1', name: 'Cluster', config: { type: 'infer' } }],
};

describe('project selectors', () => {
  it.each([
    { selector: forwardsSelector as AnySelector, key: 'treeNodes', value: [] },
    { selector: expandedForwardsSelector as AnySelector, key: 'expandedTreeNodes', value: ['c1'] },
    { selector: connectionsSelector as AnySelector, key: 'connections', value: [] },
  ] as const)('$key: read once loaded, written as a save of the whole project', async ({ selector, key, value }) => {
    const bridge = installFakeBridge(async (command) => (command === 'config_get_project' ? project : null));
    const store = createStore();
    expect(await store.get(selector)).toEqual(project[key]);
    store.set(selector, value);
    expect(store.get(selector)).toEqual(value);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(bridge.calls).toEqual([
      { command: 'config_get_project', args: undefined },
      { command: 'config_set_project', args: { clientProject: { ...project, [key]: value } } },
    ]);
  });

  it('reads the project from the native side once for all selectors', async () => {
    const bridge = installFakeBridge(async () => project);
    const store = createStore();
    await Promise.all([store.get(forwardsSelector), store.get(connectionsSelector), store.get(projectState)]);
    expect(bridge.calls.map((call) => call.command)).toEqual(['config_get_project']);
  });
});
