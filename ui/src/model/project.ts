import type { Connection } from './connection';
import type { TreeNode } from './tree';

/** The open project as the native side hands it to the page. */
export interface ClientProject {
  name: string;
  path: string;
  treeNodes: TreeNode[];
  /** Ids of the categories shown expanded. */
  expandedTreeNodes: string[];
  connections: Connection[];
}

/** A project file the user has opened before. */
export interface KnownProject {
  name: string;
  path: string;
}
