#pragma once

// The cluster client of a Kubernetes connection: the one place that decides
// how a cluster is reached. Nothing is cached; every call reads its sources anew.

#include "core/error.hpp"
#include "core/runtime.hpp"
#include "kube/client.hpp"
#include "model/kubernetes.hpp"

namespace holvex_desktop::forward::kubernetes::config {

// A fresh client for `config`, on the caller's executor. Files are read on
// the blocking pool. Errors are the Kubernetes client's own, unchanged.
holvex::core::awaitable<holvex::core::Result<holvex::kube::Client>> create_client(KubernetesConfig config);

// The client configuration `config` selects: the current context of its
// kubeconfig (no context, cluster or user override). Blocking: reads files.
holvex::core::Result<holvex::kube::ClusterConfig> cluster_config(const KubernetesConfig& config);

}  // namespace holvex_desktop::forward::kubernetes::config
