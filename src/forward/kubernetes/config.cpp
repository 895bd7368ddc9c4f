/*
 * Turns a stored Kubernetes config into a cluster configuration, then a client. cluster_config
 * picks the source: it infers one from the process, loads a kubeconfig file or parses stored YAML.
 * create_client runs that blocking work on the blocking pool and builds the client on the caller's
 * executor.
 */
#include "forward/kubernetes/config.hpp"

#include <boost/asio/this_coro.hpp>
#include <type_traits>
#include <variant>

#include "kube/kubeconfig.hpp"

namespace holvex_desktop::forward::kubernetes::config {

using holvex::core::Result;
namespace kube = holvex::kube;

Result<kube::ClusterConfig> cluster_config(const KubernetesConfig& config) {
    return std::visit(
        [](const auto& source) -> Result<kube::ClusterConfig> {
            using T = std::decay_t<decltype(source)>;
            if constexpr (std::is_same_v<T, InferConfig>) {
                return kube::infer_config(kube::InferSources::from_process());
            } else if constexpr (std::is_same_v<T, PathConfig>) {
                // A file that cannot be loaded returns its error at once; otherwise its current
                // context is taken.
                HOLVEX_TRY(auto kubeconfig, kube::load_kubeconfig_file(source.path));
                return kube::select_current_context(kubeconfig);
            } else {
                // A null pointer stops here with an error before any parsing is tried.
                const auto* yaml = source.yaml.clear();
                if (!yaml)
                    return holvex::core::fail(
                        "the stored kubeconfig YAML cannot be read on this machine and must be entered again");
                HOLVEX_TRY(auto kubeconfig, kube::parse_kubeconfig(*yaml));
                return kube::select_current_context(kubeconfig);
            }
        },
        static_cast<const KubernetesConfig::variant&>(config));
}

holvex::core::awaitable<Result<kube::Client>> create_client(KubernetesConfig config) {
    // The caller's executor is captured so that the client runs on it, even though the job itself
    // runs on the blocking pool.
    auto executor = co_await boost::asio::this_coro::executor;
    // A named job, not a temporary inside the co_await: g++ 12 destroys such
    // temporaries twice.
    auto job = [config = std::move(config), executor]() -> Result<kube::Client> {
        HOLVEX_TRY(auto cluster, cluster_config(config));
        return kube::Client::create(executor, cluster);
    };
    auto client = co_await holvex::core::spawn_blocking(std::move(job));
    co_return client;
}

}  // namespace holvex_desktop::forward::kubernetes::config
