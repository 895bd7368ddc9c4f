/** The connections of a project, in the JSON form the native side reads and writes. */

export type SSHAuthentication = { type: 'password'; password: string } | { type: 'sshagent' };

/** One hop; without a port it is reached on 22. */
export interface SSHConfig {
  host: string;
  port: number | null;
  user: string;
  authentication: SSHAuthentication;
}

export interface SshConnection {
  type: 'ssh';
  id: string;
  name: string;
  connections: SSHConfig[];
}

export type KubernetesConfig = { type: 'infer' } | { type: 'path'; path: string } | { type: 'yaml'; yaml: string };

export interface KubernetesConnection {
  type: 'kubernetes';
  id: string;
  name: string;
  config: KubernetesConfig;
}

export type Connection = SshConnection | KubernetesConnection;
