#pragma once

// Namespace and service listing for the editors and for validation, and the
// id that names a service port (the keys of a forward's ports).

#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json/binding.hpp"
#include "core/runtime.hpp"
#include "kube/resources.hpp"
#include "model/kubernetes.hpp"

namespace holvex_desktop::forward::kubernetes {

struct KubernetesServicePort {
    std::string id;
    std::optional<std::string> name;
    std::int32_t port = 0;
    std::optional<std::string> protocol;
    bool operator==(const KubernetesServicePort&) const = default;
};

struct KubernetesService {
    std::string name;
    std::string namespace_;
    std::vector<KubernetesServicePort> ports;
    bool operator==(const KubernetesService&) const = default;
};

// "name-" when named, "protocol-" when set, then the port number: http-TCP-80.
std::string service_port_id(const holvex::kube::ServicePort& port);

// The names of the cluster's namespaces, in reply order.
holvex::core::awaitable<holvex::core::Result<std::vector<std::string>>> list_namespaces(KubernetesConfig config);

// The services of `namespace_` that have a name, a namespace and a ports list.
holvex::core::awaitable<holvex::core::Result<std::vector<KubernetesService>>> list_services(KubernetesConfig config,
                                                                                            std::string namespace_);

boost::json::value json_encode(const KubernetesServicePort& v, holvex::core::json::WriteContext& ctx);
boost::json::value json_encode(const KubernetesService& v, holvex::core::json::WriteContext& ctx);

}  // namespace holvex_desktop::forward::kubernetes
