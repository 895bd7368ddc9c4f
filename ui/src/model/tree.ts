/** The forward tree of a project, in the JSON form the native side reads and writes. */

export interface SshForward {
  localPort: number;
  localHost: string | null;
  remotePort: number;
  remoteHost: string | null;
}

export interface KubernetesForwardPort {
  localPort: number | null;
  localHost: string | null;
}

export interface KubernetesForward {
  type: 'service';
  namespace: string;
  service: string;
  /** Keyed by service port id, e.g. "http-TCP-80". */
  ports: Record<string, KubernetesForwardPort>;
}

export interface SshForwardItem {
  type: 'forward';
  forwardType: 'ssh';
  id: string;
  name: string;
  connectionId: string;
  forwards: SshForward[];
}

export interface KubernetesForwardItem {
  type: 'forward';
  forwardType: 'kubernetes';
  id: string;
  name: string;
  connectionId: string;
  forwards: KubernetesForward[];
}

export type ForwardNode = SshForwardItem | KubernetesForwardItem;

export interface ForwardTreeCategory {
  type: 'category';
  id: string;
  name: string;
  children: TreeNode[];
}

export type TreeNode = ForwardTreeCategory | ForwardNode;
