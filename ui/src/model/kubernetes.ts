/** A service of a cluster as the listing command replies it. */
export interface KubernetesService {
  name: string;
  namespace: string;
  ports: KubernetesServicePort[];
}

export interface KubernetesServicePort {
  /** The key of the port in a forward's `ports`. */
  id: string;
  name: string | null;
  port: number;
  protocol: string | null;
}
