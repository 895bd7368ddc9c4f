#pragma once

// Small helpers of the Kubernetes tests: a TCP echo service standing in for a
// pod's port, and the cluster configuration of a kubeconfig text.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "kube/kubeconfig.hpp"

namespace holvex::test::kube_support {

// A TCP echo service on 127.0.0.1 (kernel-chosen port), on a thread of its
// own. With close_after_first it answers one read and then closes.
class EchoServer {
public:
    explicit EchoServer(bool close_after_first = false);
    ~EchoServer();
    EchoServer(const EchoServer&) = delete;
    EchoServer& operator=(const EchoServer&) = delete;
    std::uint16_t port() const { return port_; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
};

// The cluster configuration of a kubeconfig text's current context; throws on failure.
inline kube::ClusterConfig config_from(const std::string& yaml) {
    auto kubeconfig = kube::parse_kubeconfig(yaml);
    if (!kubeconfig) throw std::runtime_error(kubeconfig.error().debug());
    auto config = kube::select_current_context(*kubeconfig);
    if (!config) throw std::runtime_error(config.error().debug());
    return *config;
}

}  // namespace holvex::test::kube_support
