// g++ 12 reports the frames of large coroutines as mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "forward/kubernetes/connection.hpp"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <memory>
#include <utility>
#include <variant>

#include "core/log.hpp"
#include "forward/kubernetes/listing.hpp"
#include "kube/connection.hpp"
#include "kube/port_forward.hpp"
#include "kube/resources.hpp"

namespace holvex_desktop::forward::kubernetes::connection {

namespace asio = boost::asio;
namespace kube = holvex::kube;
using holvex::core::Error;
using holvex::core::fail;
using holvex::core::Result;

namespace {

// The log target under which log_forwarding_error reports.
constexpr const char* log_target = "holvex_desktop::forward::kubernetes::connection";

asio::awaitable<Result<kube::Service>> find_service(const kube::Client& client, const KubernetesForward& forward) {
    kube::ListOptions options;
    // The field selector asks only for the service with this exact name; the first item returned
    // is taken, and an empty list means the service is not found.
    options.field_selector = "metadata.name=" + forward.service;
    auto listing = kube::list_services(client, forward.namespace_, std::move(options));
    HOLVEX_CO_TRY(auto services, co_await std::move(listing));
    if (services.items.empty())
        co_return fail(fmt::format("service {} in namespace {} not found", forward.service, forward.namespace_));
    co_return std::move(services.items.front());
}

// The service must carry its ports; the first one whose id is `port_id` is taken.
Result<kube::ServicePort> choose_port(const kube::Service& service, const std::string& port_id) {
    // resolve_target reads spec->selector later without a check, so a service without a spec must
    // fail here.
    if (!service.spec) return fail(fmt::format("service {} has no spec", kube::debug(service)));
    if (!service.spec->ports) return fail(fmt::format("service {} has no ports", kube::debug(service)));
    // Ports are compared by service_port_id, so with duplicate ids the one that comes first in the
    // spec wins.
    for (const auto& port : *service.spec->ports)
        if (service_port_id(port) == port_id) return port;
    return fail(fmt::format("no matching port found in service {}", kube::debug(service)));
}

// The pod name an endpoint slice list points at: first slice, first endpoint, its Pod reference.
Result<std::string> pod_of_slices(const kube::Service& service, const kube::List<kube::EndpointSlice>& slices) {
    // Only the first slice's first endpoint is used: two slices with three endpoints each still
    // give the pod of slice 0, endpoint 0.
    if (slices.items.empty())
        return fail(fmt::format("no matching endpoint slice found for service {}", kube::debug(service)));
    const auto& slice = slices.items.front();
    if (slice.endpoints.empty())
        return fail(fmt::format("no matching endpoint found in endpoint slice {}", kube::debug(slice)));
    const auto& endpoint = slice.endpoints.front();
    if (!endpoint.target_ref) return fail(fmt::format("endpoint {} has no target ref", kube::debug(endpoint)));
    const auto& ref = *endpoint.target_ref;
    if (!ref.kind) return fail(fmt::format("endpoint target ref {} has no kind", kube::debug(ref)));
    // Only Pod references are followed; any other kind is reported as unsupported.
    if (*ref.kind != "Pod") return fail(fmt::format("endpoint target ref kind {} not supported yet", *ref.kind));
    if (!ref.name) return fail(fmt::format("endpoint target ref {} has no name", kube::debug(ref)));
    return *ref.name;
}

// A service with a selector: the first pod it selects (an empty selector selects all).
asio::awaitable<Result<kube::Pod>> pod_by_selector(const kube::Client& client, const std::string& ns,
                                                   const kube::Service& service, const kube::Labels& selector) {
    kube::ListOptions options;
    // The service's selector labels become the selector text; pods are listed in the forward's
    // namespace and the first one is taken, with no check of its phase.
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
    // Slices are found by their service-name label, using the service's own metadata name or, when
    // that is absent, the forward's service name.
    options.label_selector = "kubernetes.io/service-name=" + service.metadata.name.value_or(forward.service);
    auto listing = kube::list_endpoint_slices(client, forward.namespace_, std::move(options));
    HOLVEX_CO_TRY(auto slices, co_await std::move(listing));
    HOLVEX_CO_TRY(auto name, pod_of_slices(service, slices));
    // The slices only yield a name, so the pod is fetched to get the spec that container_target
    // needs.
    auto getting = kube::get_pod(client, forward.namespace_, std::move(name));
    co_return co_await std::move(getting);
}

// The port-forward's connection is opened while the target is resolved, so
// that its handshakes cost no round trips of their own; a failed resolution
// drops it at once.
struct UnlessResolutionFails {
    // If resolution threw or returned an error, the other branch is cancelled terminally, which
    // drops the half-opened API server connection; a successful resolution cancels nothing and
    // waits for the connection.
    asio::cancellation_type operator()(const std::exception_ptr& abort, const Result<PodTarget>& target) const {
        return abort || !target ? asio::cancellation_type::terminal : asio::cancellation_type::none;
    }
    // A finished connection, even a failed one, never cancels resolution, so a resolution error is
    // still reported ahead of a connection error.
    asio::cancellation_type operator()(const std::exception_ptr&, const Result<kube::UpgradeConnection>&) const {
        return asio::cancellation_type::none;
    }
};

Result<std::uint16_t> port_number(std::int32_t value) {
    // Kubernetes ports arrive as 32-bit integers; anything outside 0..65535, such as 70000 or -1,
    // fails instead of wrapping.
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
    // A numeric target port is used as it stands, without consulting the containers: targetPort
    // 8080 gives the pod's name with port 8080.
    if (const auto* number = std::get_if<std::int32_t>(&port.target_port->value)) {
        HOLVEX_TRY(auto container_port, port_number(*number));
        return PodTarget{*pod.metadata.name, container_port};
    }
    // Otherwise the target port is a name; the first declared port with that name wins, searching
    // the containers in spec order.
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

}  // namespace

asio::awaitable<Result<PodTarget>> resolve_target(const kube::Client& client, const KubernetesForward& forward,
                                                  std::string port_id) {
    auto finding = find_service(client, forward);
    HOLVEX_CO_TRY(auto service, co_await std::move(finding));
    HOLVEX_CO_TRY(auto port, choose_port(service, port_id));
    Result<kube::Pod> pod = fail("no pod");
    // spec exists here, because choose_port has already failed for a service without one.
    if (const auto& selector = service.spec->selector) {
        auto selecting = pod_by_selector(client, forward.namespace_, service, *selector);
        pod = co_await std::move(selecting);
    } else {
        auto following = pod_by_endpoints(client, forward, service);
        pod = co_await std::move(following);
    }
    // A failed pod lookup comes back as the outer error, which ends the whole forward.
    if (!pod) co_return fail(std::move(pod).error());
    co_return container_target(service, port, *pod);
}

asio::awaitable<Result<ConnectionUpstream>> open_upstream(const kube::Client& client, const KubernetesForward& forward,
                                                          std::string port_id) {
    const auto executor = co_await asio::this_coro::executor;
    // Target resolution and the API server upgrade run at once; the group waits for both, and
    // UnlessResolutionFails decides whether the first to finish cancels the other.
    auto both = asio::experimental::make_parallel_group(
                    asio::co_spawn(executor, resolve_target(client, forward, std::move(port_id)), asio::deferred),
                    asio::co_spawn(executor, client.open_upgrade(), asio::deferred))
                    .async_wait(UnlessResolutionFails{}, asio::use_awaitable);
    // order is not needed, because the results are checked in a fixed order with resolution first.
    auto [order, resolve_abort, target, connect_abort, connection] = co_await std::move(both);
    if (resolve_abort) std::rethrow_exception(resolve_abort);
    // A resolution failure is returned as the outer error, ending the forward, even if the
    // connection failed too.
    if (!target) co_return fail(std::move(target).error());
    if (connect_abort) std::rethrow_exception(connect_abort);
    // From here on, failures are wrapped as the inner ConnectionUpstream error, which ends only
    // this connection.
    if (!connection) co_return ConnectionUpstream(std::unexpected(std::move(connection).error()));
    // The upgraded connection is consumed by a port-forward to the resolved pod and container port
    // in the forward's namespace.
    auto opening = kube::PortForward::open(std::move(*connection), forward.namespace_, target->pod, target->port);
    auto stream = co_await std::move(opening);
    if (!stream) co_return ConnectionUpstream(std::unexpected(std::move(stream).error()));
    // The stream is boxed as a ByteStream so the generic relay can carry it.
    co_return ConnectionUpstream(std::make_unique<kube::PortForward>(std::move(*stream)));
}

void log_forwarding_error(const Error& failure) {
    // PodUpstreams::ended calls this for each connection that ended with a failure.
    holvex::core::log::error(log_target, "error forwarding connection", {{"err", failure.debug()}});
}

}  // namespace holvex_desktop::forward::kubernetes::connection
