import { atom, type SetStateAction } from 'jotai';
import type { ClientProject } from '../model/project';
import { projectState } from './atoms';

/** Reads one key of the project and writes it back into a copy of the whole project (a change, so a save). */
function projectKeySelector<K extends 'treeNodes' | 'expandedTreeNodes' | 'connections'>(key: K) {
  return atom(
    (get) => {
      const project = get(projectState);
      return project instanceof Promise ? project.then((loaded) => loaded[key]) : project[key];
    },
    (_get, set, update: SetStateAction<ClientProject[K]>) =>
      set(projectState, (project) => ({
        ...project,
        [key]: update instanceof Function ? update(project[key]) : update,
      })),
  );
}

export const connectionsSelector = projectKeySelector('connections');
export const forwardsSelector = projectKeySelector('treeNodes');
export const expandedForwardsSelector = projectKeySelector('expandedTreeNodes');
