#pragma once

// Kubeconfig reading and merging, and the in-cluster service-account
// configuration, down to the one ClusterConfig a client is built from.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace holvex::kube {

struct ExecPlugin {
    std::string api_version;  // client.authentication.k8s.io/v1 or v1beta1
    std::string command;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
};

struct KubeCluster {
    std::string server;
    std::optional<std::string> certificate_authority;       // file path
    std::optional<std::string> certificate_authority_data;  // PEM, decoded
    bool insecure_skip_tls_verify = false;
    std::optional<std::string> tls_server_name;
};

struct KubeUser {
    std::optional<std::string> client_certificate;       // file path
    std::optional<std::string> client_certificate_data;  // PEM, decoded
    std::optional<std::string> client_key;               // file path
    std::optional<std::string> client_key_data;          // PEM, decoded
    std::optional<std::string> token;
    std::optional<std::string> token_file;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<ExecPlugin> exec;
};

struct KubeContext {
    std::string cluster;
    std::string user;
    std::optional<std::string> namespace_;
};

// A merged kubeconfig: for each named entry the first definition read wins.
struct Kubeconfig {
    std::map<std::string, KubeCluster> clusters;
    std::map<std::string, KubeUser> users;
    std::map<std::string, KubeContext> contexts;
    std::string current_context;

    // Adds what `other` defines and this one does not yet.
    void merge(Kubeconfig other);
};

// Everything a client needs to reach one cluster as one user.
struct ClusterConfig {
    std::string server;  // URL: https://host[:port][/prefix] or http://...
    std::optional<std::string> ca_data;
    std::optional<std::filesystem::path> ca_file;
    bool insecure_skip_tls_verify = false;
    std::optional<std::string> tls_server_name;
    std::optional<std::string> client_certificate_data;
    std::optional<std::filesystem::path> client_certificate_file;
    std::optional<std::string> client_key_data;
    std::optional<std::filesystem::path> client_key_file;
    std::optional<std::string> token;
    std::optional<std::filesystem::path> token_file;  // read anew for every request
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<ExecPlugin> exec;
    std::string default_namespace = "default";
};

// Parses kubeconfig text; its documents are merged in order. File references
// that are relative are resolved against `base_dir` when one is given.
core::Result<Kubeconfig> parse_kubeconfig(std::string_view text,
                                          const std::optional<std::filesystem::path>& base_dir = std::nullopt);

// Reads one kubeconfig file; relative references are resolved against its folder.
core::Result<Kubeconfig> load_kubeconfig_file(const std::filesystem::path& path);

// The client configuration of the current context.
core::Result<ClusterConfig> select_current_context(const Kubeconfig& config);

// Where inference looks; from_process() reads the process environment.
struct InferSources {
    std::optional<std::string> kubeconfig_env;  // KUBECONFIG
    std::optional<std::string> home;            // HOME
    std::optional<std::string> service_host;    // KUBERNETES_SERVICE_HOST
    std::optional<std::string> service_port;    // KUBERNETES_SERVICE_PORT
    std::filesystem::path service_account_dir = "/var/run/secrets/kubernetes.io/serviceaccount";

    static InferSources from_process();
};

// The kubeconfig of the environment: the files of KUBECONFIG (':'-separated,
// merged in list order, missing ones skipped) or else ~/.kube/config.
core::Result<Kubeconfig> load_environment_kubeconfig(const InferSources& sources);

// The configuration of a pod's service account.
core::Result<ClusterConfig> in_cluster_config(const InferSources& sources);

// The environment's kubeconfig, else the in-cluster configuration.
core::Result<ClusterConfig> infer_config(const InferSources& sources);

// Whole-file read with an error naming the file.
core::Result<std::string> read_text_file(const std::filesystem::path& path);

}  // namespace holvex::kube
