/*
 * Lists a cluster's namespaces, or one namespace's services, through the connection's config and
 * encodes the list as JSON; a listing failure is passed on unchanged in place of a value.
 */
#include "forward/kubernetes/commands.hpp"

#include <boost/json.hpp>

#include "forward/kubernetes/listing.hpp"

namespace holvex_desktop::forward::kubernetes::commands {

namespace json = holvex::core::json;

holvex::core::awaitable<holvex::core::Result<boost::json::value>> kubernetes_get_namespaces(
    KubernetesConnection connection) {
    // Only the connection's config is used; nothing else of the connection reaches the listing.
    auto names = co_await list_namespaces(std::move(connection.config));
    if (!names) co_return std::unexpected(std::move(names).error());
    co_return json::encode_value(*names);
}

holvex::core::awaitable<holvex::core::Result<boost::json::value>> kubernetes_get_services_for_namespace(
    KubernetesConnection connection, std::string namespace_) {
    auto services = co_await list_services(std::move(connection.config), std::move(namespace_));
    if (!services) co_return std::unexpected(std::move(services).error());
    co_return json::encode_value(*services);
}

}  // namespace holvex_desktop::forward::kubernetes::commands
