"""Reads the test API server with the official Kubernetes Python client and
prints what it read as JSON, for comparison with our client.

usage: kube_python_client.py KUBECONFIG namespaces
       kube_python_client.py KUBECONFIG services NAMESPACE [FIELD_SELECTOR]
       kube_python_client.py KUBECONFIG pods NAMESPACE LABEL_SELECTOR
       kube_python_client.py KUBECONFIG endpointslices NAMESPACE LABEL_SELECTOR
       kube_python_client.py KUBECONFIG portforward NAMESPACE POD PORT TEXT
"""
import json
import sys

from kubernetes import client, config
from kubernetes.client.rest import ApiException
from kubernetes.stream import portforward


def forward(core, namespace, pod, port, text):
    """Sends text through a port-forward and reads back as many bytes."""
    pf = portforward(core.connect_get_namespaced_pod_portforward, pod, namespace, ports=str(port))
    sock = pf.socket(port)
    sock.settimeout(20)
    sock.sendall(text)
    received = b""
    while len(received) < len(text):
        chunk = sock.recv(65536)
        if not chunk:
            break
        received += chunk
    pf.close()
    return {"echo": received.decode(), "error": pf.error(port)}


def main():
    kubeconfig, what = sys.argv[1], sys.argv[2]
    config.load_kube_config(config_file=kubeconfig)
    core = client.CoreV1Api()
    try:
        if what == "namespaces":
            out = [n.metadata.name for n in core.list_namespace().items]
        elif what == "services":
            kwargs = {"field_selector": sys.argv[4]} if len(sys.argv) > 4 else {}
            items = core.list_namespaced_service(sys.argv[3], **kwargs).items
            out = [{"name": s.metadata.name, "namespace": s.metadata.namespace,
                    "ports": [[p.name, p.protocol, p.port, p.target_port] for p in (s.spec.ports or [])]}
                   for s in items]
        elif what == "pods":
            items = core.list_namespaced_pod(sys.argv[3], label_selector=sys.argv[4]).items
            out = [{"name": p.metadata.name,
                    "ports": [[c.name, [[q.name, q.container_port] for q in (c.ports or [])]] for c in p.spec.containers]}
                   for p in items]
        elif what == "endpointslices":
            items = client.DiscoveryV1Api().list_namespaced_endpoint_slice(sys.argv[3], label_selector=sys.argv[4]).items
            out = [{"name": s.metadata.name,
                    "targets": [[e.target_ref.kind, e.target_ref.name] if e.target_ref else None for e in s.endpoints]}
                   for s in items]
        elif what == "portforward":
            out = forward(core, sys.argv[3], sys.argv[4], int(sys.argv[5]), sys.argv[6].encode())
        else:
            raise SystemExit("unknown request " + what)
    except ApiException as e:
        print(json.dumps({"status": e.status, "message": json.loads(e.body)["message"]}))
        return 3
    print(json.dumps(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
