#pragma once

// Bodies of the front end's Kubernetes listing commands, called by the
// dispatcher with their arguments already read. The reply is JSON; a failure
// is the error's outermost message, the text the front end shows.

#include <boost/json/value.hpp>

#include <expected>
#include <string>

#include "core/runtime.hpp"
#include "forward/kubernetes/kubernetes.hpp"

namespace holvex_desktop::forward::kubernetes::commands {

using CommandReply = std::expected<boost::json::value, std::string>;

// An array of namespace names.
holvex::core::awaitable<CommandReply> kubernetes_get_namespaces(KubernetesConnection connection);

// An array of KubernetesService objects.
holvex::core::awaitable<CommandReply> kubernetes_get_services_for_namespace(KubernetesConnection connection,
                                                                            std::string namespace_);

}  // namespace holvex_desktop::forward::kubernetes::commands
