#pragma once

// The Kubernetes forward task and the forwarding of one accepted connection.
//
// Every connection resolves the forward's service to a pod anew (no caching),
// so a pod that was replaced is reached by the next connection. A failure to
// resolve ends the whole forward; a failure once the pod's port-forward is
// being opened is only logged and ends that one connection.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <string>

#include "core/error.hpp"
#include "forward/kubernetes/kubernetes.hpp"
#include "forward/status.hpp"
#include "kube/client.hpp"

namespace holvex_desktop::forward::kubernetes::connection {

// Where a connection goes: a pod of the forward's namespace and a container port.
struct PodTarget {
    std::string pod;
    std::uint16_t port = 0;
    bool operator==(const PodTarget&) const = default;
};

// Service, service port (by `port_id`), pod and container port, in that
// order; an error names what did not fit, or is the cluster client's own.
boost::asio::awaitable<holvex::core::Result<PodTarget>> resolve_target(const holvex::kube::Client& client,
                                                                       const KubernetesForward& forward,
                                                                       const std::string& port_id);

// Resolves the target, then relays the socket to it. Returns an error only
// when resolving fails; a relay failure is logged as "error forwarding
// connection" and the result is success. The socket is closed when it ends.
boost::asio::awaitable<holvex::core::Status> forward_connection(const holvex::kube::Client& client,
                                                                const KubernetesForward& forward,
                                                                const std::string& port_id,
                                                                boost::asio::ip::tcp::socket socket);

// The pods of one namespace, as the cluster client reaches them.
struct PodApi {
    holvex::kube::Client client;
    std::string namespace_;
};

// Opens the port-forward of `pod` for `port` and copies bytes both ways (a
// local half-close stops the writes to the pod) until both directions are
// finished, then waits for the port-forward to end and gives its outcome.
boost::asio::awaitable<holvex::core::Status> relay_to_pod(boost::asio::ip::tcp::socket socket, PodApi pods,
                                                          std::string pod, std::uint16_t port);

// The task of one running Kubernetes forward item: one cluster client, one
// listener per port entry with a local port, Active once they are bound, and
// every accepted connection forwarded inside the task, at most 100 at a time.
// Sends the Error status when it fails, after everything it held is closed;
// an item without listeners finishes quietly. Aborting it closes everything.
boost::asio::awaitable<void> forward_accept_loop(KubernetesForwardItem item, KubernetesConnection connection,
                                                 ForwardStatusSender status);

}  // namespace holvex_desktop::forward::kubernetes::connection
