#pragma once

// Bodies of the front end's Kubernetes listing commands, called by the
// dispatcher with their arguments already read.

#include <boost/json/value.hpp>
#include <string>

#include "core/error.hpp"
#include "core/runtime.hpp"
#include "model/kubernetes.hpp"

namespace holvex_desktop::forward::kubernetes::commands {

// An array of namespace names.
holvex::core::awaitable<holvex::core::Result<boost::json::value>> kubernetes_get_namespaces(
    KubernetesConnection connection);

// An array of KubernetesService objects.
holvex::core::awaitable<holvex::core::Result<boost::json::value>> kubernetes_get_services_for_namespace(
    KubernetesConnection connection, std::string namespace_);

}  // namespace holvex_desktop::forward::kubernetes::commands
