#pragma once

// The task of one running Kubernetes forward item: one cluster client, one
// listener per port entry with a local port, Active once they are bound, and
// every accepted connection carried to a pod of its service (resolved anew
// for each), at most 100 at a time. A connection whose service, port or pod
// cannot be resolved ends the whole forward; a failure of a connection's
// port-forward is logged and ends that connection alone. Sends the Error
// status when it fails, after everything it held is closed; an item without
// listeners finishes quietly. Aborting it closes everything.

#include <boost/asio/awaitable.hpp>

#include "forward/status.hpp"
#include "model/kubernetes.hpp"

namespace holvex_desktop::forward::kubernetes::connection {

boost::asio::awaitable<void> forward_accept_loop(KubernetesForwardItem item, KubernetesConnection connection,
                                                 ForwardStatusSender status);

}  // namespace holvex_desktop::forward::kubernetes::connection
