/*
 * Adapts a Kubernetes forward item to the generic forward task. Each port entry with a local port
 * becomes one listener and a matching Route, and PodUpstreams opens each accepted connection by
 * resolving that route's service port to a pod. The item and the routes vector live in
 * forward_accept_loop's frame for the whole run, and the borrowed pointer and reference rely on
 * that.
 */
#include "forward/kubernetes/forward_task.hpp"

#include <string>
#include <utility>
#include <vector>

#include "forward/forward_task.hpp"
#include "forward/kubernetes/config.hpp"
#include "forward/kubernetes/connection.hpp"

namespace holvex_desktop::forward::kubernetes::connection {

using boost::asio::awaitable;
using holvex::core::Result;

namespace {

// The port entry one listener serves.
struct Route {
    const KubernetesForward* forward;
    std::string port_id;
};

// Every connection goes to the pod behind its listener's service port.
class PodUpstreams final : public Upstreams {
public:
    PodUpstreams(holvex::kube::Client client, const std::vector<Route>& routes)
        : client_(std::move(client)), routes_(routes) {}

    awaitable<Result<ConnectionUpstream>> open(std::size_t listener) override {
        // Listener i and routes_[i] come from the same loop step, so the index lines up: entries
        // a:8080 and b:9090 give listeners 0 and 1, routed to a and b.
        const Route& route = routes_[listener];
        return open_upstream(client_, *route.forward, route.port_id);
    }

    // Successes are dropped; each failure is logged through log_forwarding_error.
    void ended(const holvex::core::Status& outcome) override {
        if (!outcome) log_forwarding_error(outcome.error());
    }

    // There is nothing to release here; the client goes away with this object.
    awaitable<void> close() override { co_return; }

private:
    holvex::kube::Client client_;
    const std::vector<Route>& routes_;
};

awaitable<Result<std::unique_ptr<Upstreams>>> connect_client(const KubernetesConnection& connection,
                                                             const std::vector<Route>& routes) {
    auto creating = config::create_client(connection.config);
    HOLVEX_CO_TRY(auto client, co_await std::move(creating));
    co_return std::make_unique<PodUpstreams>(std::move(client), routes);
}

}  // namespace

awaitable<void> forward_accept_loop(KubernetesForwardItem item, KubernetesConnection connection,
                                    ForwardStatusSender status) {
    std::vector<listener::ListenAddress> listeners;
    std::vector<Route> routes;
    for (const auto& forward : item.forwards) {
        for (const auto& [port_id, port] : forward.ports) {
            // An entry without a local port gets neither a listener nor a route, which keeps both
            // vectors the same length.
            if (!port.local_port) continue;
            listeners.push_back({port.local_host.value_or(listener::default_local_host), *port.local_port});
            routes.push_back({&forward, port_id});
        }
    }
    auto connect = [&] { return connect_client(connection, routes); };
    auto running = run_forward_task(item.id, std::move(listeners), std::move(connect), std::move(status));
    co_await std::move(running);
}

}  // namespace holvex_desktop::forward::kubernetes::connection
