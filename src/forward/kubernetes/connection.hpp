#pragma once

// Where one accepted connection of a Kubernetes forward goes.
//
// Every connection resolves the forward's service to a pod anew (no caching),
// so a pod that was replaced is reached by the next connection. A failure to
// resolve ends the whole forward; a failure once the pod's port-forward is
// being opened is only logged and ends that one connection.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>

#include "core/error.hpp"
#include "forward/forward_task.hpp"
#include "kube/client.hpp"
#include "model/kubernetes.hpp"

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
                                                                       std::string port_id);

// The upstream of one accepted connection: the target resolved anew (a
// failure ends the forward), then the pod's port-forward stream to it (a
// failure is this connection's alone) on a connection to the API server
// opened while the target was resolved.
boost::asio::awaitable<holvex::core::Result<ConnectionUpstream>> open_upstream(const holvex::kube::Client& client,
                                                                               const KubernetesForward& forward,
                                                                               std::string port_id);

// Tells of a connection's failure past its resolution: the ERROR event "error
// forwarding connection" with the failure's debug form.
void log_forwarding_error(const holvex::core::Error& failure);

}  // namespace holvex_desktop::forward::kubernetes::connection
