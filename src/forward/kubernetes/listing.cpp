/*
 * Lists a cluster's namespaces and services and gives each service port an id. Both listings build
 * a client from the given config, then fetch the list, and they stop at the first error of either
 * step. Entries that lack the fields a listing needs are skipped rather than failing the whole
 * list. The json_encode overloads write the service types as plain objects.
 */
#include "forward/kubernetes/listing.hpp"

#include <boost/json.hpp>

#include "forward/kubernetes/config.hpp"

namespace holvex_desktop::forward::kubernetes {

namespace json = holvex::core::json;
using holvex::core::awaitable;
using holvex::core::Result;
namespace kube = holvex::kube;

// Port 443 with only protocol "TCP" gives "TCP-443"; with neither a name nor a protocol the id is
// just "443".
std::string service_port_id(const kube::ServicePort& port) {
    std::string id;
    if (port.name) id += *port.name + "-";
    if (port.protocol) id += *port.protocol + "-";
    return id + std::to_string(port.port);
}

awaitable<Result<std::vector<std::string>>> list_namespaces(KubernetesConfig config) {
    HOLVEX_CO_TRY(auto client, co_await config::create_client(std::move(config)));
    HOLVEX_CO_TRY(auto list, co_await kube::list_namespaces(client));
    std::vector<std::string> names;
    for (auto& item : list.items)
        if (item.metadata.name) names.push_back(std::move(*item.metadata.name));
    co_return names;
}

awaitable<Result<std::vector<KubernetesService>>> list_services(KubernetesConfig config, std::string namespace_) {
    HOLVEX_CO_TRY(auto client, co_await config::create_client(std::move(config)));
    HOLVEX_CO_TRY(auto list, co_await kube::list_services(client, std::move(namespace_)));
    std::vector<KubernetesService> services;
    for (const auto& item : list.items) {
        // A service missing any of these is left out silently, while one whose ports list is
        // present but empty is kept with no ports.
        if (!item.metadata.name || !item.metadata.namespace_ || !item.spec || !item.spec->ports) continue;
        KubernetesService service{*item.metadata.name, *item.metadata.namespace_, {}};
        for (const auto& port : *item.spec->ports)
            service.ports.push_back(KubernetesServicePort{service_port_id(port), port.name, port.port, port.protocol});
        services.push_back(std::move(service));
    }
    co_return services;
}

boost::json::value json_encode(const KubernetesServicePort& v, json::WriteContext& ctx) {
    boost::json::object o;
    o["id"] = json_encode(v.id, ctx);
    o["name"] = json_encode(v.name, ctx);
    // The int32 port is stored as a JSON number directly, with no encoder call.
    o["port"] = v.port;
    o["protocol"] = json_encode(v.protocol, ctx);
    return o;
}

boost::json::value json_encode(const KubernetesService& v, json::WriteContext& ctx) {
    boost::json::object o;
    o["name"] = json_encode(v.name, ctx);
    o["namespace"] = json_encode(v.namespace_, ctx);
    o["ports"] = json_encode(v.ports, ctx);
    return o;
}

}  // namespace holvex_desktop::forward::kubernetes
