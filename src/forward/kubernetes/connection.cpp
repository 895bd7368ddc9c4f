// g++ 12 reports the frames of large coroutines as mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "forward/kubernetes/connection.hpp"

#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include <array>
#include <exception>
#include <expected>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "core/log.hpp"
#include "forward/kubernetes/config.hpp"
#include "forward/kubernetes/listing.hpp"
#include "forward/listener.hpp"
#include "forward/serve_listeners.hpp"
#include "kube/port_forward.hpp"
#include "kube/resources.hpp"

namespace holvex_desktop::forward::kubernetes::connection {

namespace asio = boost::asio;
namespace kube = holvex::kube;
using asio::ip::tcp;
using holvex::core::Error;
using holvex::core::fail;
using holvex::core::Result;
using holvex::core::Status;

namespace {

constexpr const char* log_target = "holvex_desktop::forward::kubernetes::connection";
constexpr std::size_t copy_buffer_size = 8192;

// ---- resolving ----

asio::awaitable<Result<kube::Service>> find_service(const kube::Client& client, const KubernetesForward& forward) {
    kube::ListOptions options;
    options.field_selector = "metadata.name=" + forward.service;
    auto listing = kube::list_services(client, forward.namespace_, std::move(options));
    HOLVEX_CO_TRY(auto services, co_await std::move(listing));
    if (services.items.empty())
        co_return fail(fmt::format("service {} in namespace {} not found", forward.service, forward.namespace_));
    co_return std::move(services.items.front());
}

// The spec's checks and the first port whose id is `port_id`.
Result<kube::ServicePort> choose_port(const kube::Service& service, const std::string& port_id) {
    if (!service.spec) return fail(fmt::format("service {} has no spec", kube::debug(service)));
    if (!service.spec->ports) return fail(fmt::format("service {} has no ports", kube::debug(service)));
    for (const auto& port : *service.spec->ports)
        if (service_port_id(port) == port_id) return port;
    return fail(fmt::format("no matching port found in service {}", kube::debug(service)));
}

// The pod name an endpoint slice list points at: first slice, first endpoint, its Pod reference.
Result<std::string> pod_of_slices(const kube::Service& service, const kube::List<kube::EndpointSlice>& slices) {
    if (slices.items.empty())
        return fail(fmt::format("no matching endpoint slice found for service {}", kube::debug(service)));
    const auto& slice = slices.items.front();
    if (slice.endpoints.empty())
        return fail(fmt::format("no matching endpoint found in endpoint slice {}", kube::debug(slice)));
    const auto& endpoint = slice.endpoints.front();
    if (!endpoint.target_ref) return fail(fmt::format("endpoint {} has no target ref", kube::debug(endpoint)));
    const auto& ref = *endpoint.target_ref;
    if (!ref.kind) return fail(fmt::format("endpoint target ref {} has no kind", kube::debug(ref)));
    if (*ref.kind != "Pod") return fail(fmt::format("endpoint target ref kind {} not supported yet", *ref.kind));
    if (!ref.name) return fail(fmt::format("endpoint target ref {} has no name", kube::debug(ref)));
    return *ref.name;
}

// A service with a selector: the first pod it selects (an empty selector selects all).
asio::awaitable<Result<kube::Pod>> pod_by_selector(const kube::Client& client, const std::string& ns,
                                                   const kube::Service& service, const kube::Labels& selector) {
    kube::ListOptions options;
    options.label_selector = kube::label_selector_text(selector);
    auto listing = kube::list_pods(client, ns, std::move(options));
    HOLVEX_CO_TRY(auto pods, co_await std::move(listing));
    if (pods.items.empty())
        co_return fail(fmt::format("no matching pod found for service {} and selector {}", kube::debug(service),
                                   kube::debug(selector)));
    co_return std::move(pods.items.front());
}

// A service without a selector: the pod its endpoint slices refer to, looked
// up in the forward's namespace (the reference's own namespace is not used).
asio::awaitable<Result<kube::Pod>> pod_by_endpoints(const kube::Client& client, const KubernetesForward& forward,
                                                    const kube::Service& service) {
    kube::ListOptions options;
    options.label_selector = "kubernetes.io/service-name=" + service.metadata.name.value_or(forward.service);
    auto listing = kube::list_endpoint_slices(client, forward.namespace_, std::move(options));
    HOLVEX_CO_TRY(auto slices, co_await std::move(listing));
    HOLVEX_CO_TRY(auto name, pod_of_slices(service, slices));
    auto getting = kube::get_pod(client, forward.namespace_, std::move(name));
    co_return co_await std::move(getting);
}

Result<std::uint16_t> port_number(std::int32_t value) {
    if (value < 0 || value > 65535) return fail("out of range integral type conversion attempted");
    return static_cast<std::uint16_t>(value);
}

// The container port behind `port` in `pod`: a number as it is, a name looked
// up in the containers' ports in order.
Result<PodTarget> container_target(const kube::Service& service, const kube::ServicePort& port, const kube::Pod& pod) {
    if (!port.target_port)
        return fail(fmt::format("service {} port {} has no target port", kube::debug(service), kube::debug(port)));
    if (!pod.metadata.name) return fail(fmt::format("pod {} has no name", kube::debug(pod)));
    if (!pod.spec) return fail(fmt::format("pod {} has no spec", kube::debug(pod)));
    if (const auto* number = std::get_if<std::int32_t>(&port.target_port->value)) {
        HOLVEX_TRY(auto container_port, port_number(*number));
        return PodTarget{*pod.metadata.name, container_port};
    }
    const auto& name = std::get<std::string>(port.target_port->value);
    for (const auto& container : pod.spec->containers) {
        if (!container.ports) continue;
        for (const auto& declared : *container.ports) {
            if (declared.name != name) continue;
            HOLVEX_TRY(auto container_port, port_number(declared.container_port));
            return PodTarget{*pod.metadata.name, container_port};
        }
    }
    return fail(fmt::format("pod {} has no container port with name {}", kube::debug(pod), kube::debug_text(name)));
}

// ---- relaying ----

// Local client to pod; the client's end of stream stops the writes to the pod.
asio::awaitable<Status> copy_to_pod(tcp::socket& socket, kube::PortForward& stream) {
    std::array<char, copy_buffer_size> buffer;
    for (;;) {
        boost::system::error_code ec;
        const std::size_t n =
            co_await socket.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
        if (ec == asio::error::eof) {
            stream.shutdown_write();
            co_return Status{};
        }
        if (ec) co_return fail(ec.message());
        auto writing = stream.write(asio::buffer(buffer.data(), n));
        HOLVEX_CO_TRY_VOID(co_await std::move(writing));
    }
}

// Pod to local client; the pod stream's end becomes a TCP half-close.
asio::awaitable<Status> copy_to_socket(kube::PortForward& stream, tcp::socket& socket) {
    std::array<char, copy_buffer_size> buffer;
    for (;;) {
        auto reading = stream.read_some(asio::buffer(buffer));
        HOLVEX_CO_TRY(const std::size_t n, co_await std::move(reading));
        boost::system::error_code ec;
        if (n == 0) {
            socket.shutdown(tcp::socket::shutdown_send, ec);
            if (ec) co_return fail(ec.message());
            co_return Status{};
        }
        co_await asio::async_write(socket, asio::buffer(buffer.data(), n), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return fail(ec.message());
    }
}

// A direction that fails stops the other one at once.
struct UntilFailure {
    asio::cancellation_type_t operator()(const std::exception_ptr& e, const Status& outcome) const {
        return e || !outcome ? asio::cancellation_type::terminal : asio::cancellation_type::none;
    }
};

// Both directions at once, until both are finished or one fails.
asio::awaitable<Status> copy_both_ways(tcp::socket& socket, kube::PortForward& stream) {
    auto ex = co_await asio::this_coro::executor;
    auto both = asio::experimental::make_parallel_group(asio::co_spawn(ex, copy_to_pod(socket, stream), asio::deferred),
                                                        asio::co_spawn(ex, copy_to_socket(stream, socket), asio::deferred))
                    .async_wait(UntilFailure{}, asio::use_awaitable);
    auto [order, up_exception, up, down_exception, down] = co_await std::move(both);
    // The first failure in completion order is the outcome; the other one is
    // then only the effect of stopping it.
    const std::array<std::pair<std::exception_ptr*, Status*>, 2> outcomes{{{&up_exception, &up}, {&down_exception, &down}}};
    for (const std::size_t i : order) {
        auto [exception, outcome] = outcomes[i];
        if (*exception) std::rethrow_exception(*exception);
        if (!*outcome) co_return std::move(*outcome);
    }
    co_return Status{};
}

// ---- the task ----

// One bound listener and the port entry it serves.
struct Route {
    const KubernetesForward* forward;
    std::string port_id;
};

struct Listeners {
    std::vector<tcp::acceptor> acceptors;
    std::vector<Route> routes;  // one per acceptor
};

// One listener per port entry with a local port, in entry order; the first
// bind failure ends it (the listeners bound before are closed).
asio::awaitable<std::expected<Listeners, ForwardError>> bind_listeners(const KubernetesForwardItem& item) {
    Listeners out;
    for (const auto& forward : item.forwards) {
        for (const auto& [port_id, port] : forward.ports) {
            if (!port.local_port) continue;
            auto binding = listener::bind_listener(port.local_host.value_or(listener::default_local_host), *port.local_port);
            auto bound = co_await std::move(binding);
            if (!bound) co_return std::unexpected(std::move(bound).error());
            out.acceptors.push_back(std::move(*bound));
            out.routes.push_back({&forward, port_id});
        }
    }
    co_return out;
}

// The forward from its client to its end; everything it opened is closed
// when it returns. Nothing when it ends without an error.
asio::awaitable<std::optional<ForwardError>> run_forward(const KubernetesForwardItem& item,
                                                         const KubernetesConnection& connection,
                                                         ForwardStatusSender& status) {
    auto creating = config::create_client(connection.config);
    auto client = co_await std::move(creating);
    if (!client) co_return ForwardError::connection(std::move(client).error());
    auto binding = bind_listeners(item);
    auto listeners = co_await std::move(binding);
    if (!listeners) co_return std::move(listeners).error();
    auto activating = status.send({item.id, ForwardStatusActive{}});
    if (auto sent = co_await std::move(activating); !sent) co_return ForwardError::other(std::move(sent).error());

    const kube::Client& shared = *client;
    const std::vector<Route>& routes = listeners->routes;
    auto job = [&shared, &routes](std::size_t listener, tcp::socket socket) {
        return forward_connection(shared, *routes[listener].forward, routes[listener].port_id, std::move(socket));
    };
    auto serving = serve_listeners(listeners->acceptors, max_connection_jobs, std::move(job));
    auto served = co_await std::move(serving);
    if (!served) co_return ForwardError::other(std::move(served).error());
    co_return std::nullopt;
}

}  // namespace

asio::awaitable<Result<PodTarget>> resolve_target(const kube::Client& client, const KubernetesForward& forward,
                                                  const std::string& port_id) {
    auto finding = find_service(client, forward);
    HOLVEX_CO_TRY(auto service, co_await std::move(finding));
    HOLVEX_CO_TRY(auto port, choose_port(service, port_id));
    Result<kube::Pod> pod = fail("no pod");
    if (const auto& selector = service.spec->selector) {
        auto selecting = pod_by_selector(client, forward.namespace_, service, *selector);
        pod = co_await std::move(selecting);
    } else {
        auto following = pod_by_endpoints(client, forward, service);
        pod = co_await std::move(following);
    }
    if (!pod) co_return fail(std::move(pod).error());
    co_return container_target(service, port, *pod);
}

asio::awaitable<Status> relay_to_pod(tcp::socket socket, PodApi pods, std::string pod, std::uint16_t port) {
    auto opening = kube::PortForward::open(pods.client, pods.namespace_, pod, port);
    HOLVEX_CO_TRY(auto stream, co_await std::move(opening));
    auto copying = copy_both_ways(socket, stream);
    HOLVEX_CO_TRY_VOID(co_await std::move(copying));
    auto finishing = stream.finish();
    co_return co_await std::move(finishing);
}

asio::awaitable<Status> forward_connection(const kube::Client& client, const KubernetesForward& forward,
                                           const std::string& port_id, tcp::socket socket) {
    auto resolving = resolve_target(client, forward, port_id);
    HOLVEX_CO_TRY(auto target, co_await std::move(resolving));
    auto relaying = relay_to_pod(std::move(socket), PodApi{client, forward.namespace_}, target.pod, target.port);
    auto relayed = co_await std::move(relaying);
    if (!relayed) {
        // A connection dropped with its forward ends silently.
        asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
        if (state.cancelled() == asio::cancellation_type::none)
            holvex::core::log::error(log_target, "error forwarding connection", {{"err", relayed.error().debug()}});
    }
    co_return Status{};
}

asio::awaitable<void> forward_accept_loop(KubernetesForwardItem item, KubernetesConnection connection,
                                          ForwardStatusSender status) {
    const std::string id = item.id;
    auto running = run_forward(item, connection, status);
    auto failure = co_await std::move(running);
    if (!failure) co_return;
    // The status pump may be gone; then nobody is left to tell.
    auto reporting = status.send({id, std::move(*failure)});
    (void)co_await std::move(reporting);
}

}  // namespace holvex_desktop::forward::kubernetes::connection
