#pragma once

// The Kubernetes records of a project: forward items with their service
// forwards, and connections naming where the cluster configuration comes from.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json/binding.hpp"
#include "core/json/secret.hpp"

namespace holvex_desktop::forward::kubernetes {

// Where to listen for one service port. Without a local port the entry gets
// no listener; without a host it listens on "127.0.0.1".
struct KubernetesForwardPort {
    std::optional<std::uint16_t> local_port;
    std::optional<std::string> local_host;

    bool operator==(const KubernetesForwardPort&) const = default;
};

// The one kind of Kubernetes forward target (variant `Service`): a service
// and the ports to forward, keyed by port id ("http-TCP-80"). The order of
// `ports` carries no meaning.
struct KubernetesForward {
    std::string namespace_;
    std::string service;
    std::map<std::string, KubernetesForwardPort> ports;

    bool operator==(const KubernetesForward&) const = default;
};

struct KubernetesForwardItem {
    std::string id;
    std::string name;
    std::string connection_id;
    std::vector<KubernetesForward> forwards;

    bool operator==(const KubernetesForwardItem&) const = default;
};

// The environment's default configuration.
struct InferConfig {
    bool operator==(const InferConfig&) const = default;
};

// A kubeconfig file at `path`.
struct PathConfig {
    std::string path;
    bool operator==(const PathConfig&) const = default;
};

// A kubeconfig given as YAML text, a secret (it may hold tokens and keys).
struct YamlConfig {
    holvex::core::json::Secret yaml;
    bool operator==(const YamlConfig&) const = default;
};

struct KubernetesConfig : std::variant<InferConfig, PathConfig, YamlConfig> {
    using variant::variant;
    bool operator==(const KubernetesConfig&) const = default;
};

struct KubernetesConnection {
    std::string id;
    std::string name;
    KubernetesConfig config;

    bool operator==(const KubernetesConnection&) const = default;
};

holvex::core::json::DecodeStatus json_decode(holvex::core::json::Decoder& d, KubernetesForwardPort& out);
holvex::core::json::DecodeStatus json_decode(holvex::core::json::Decoder& d, KubernetesForward& out);
holvex::core::json::DecodeStatus json_decode(holvex::core::json::Decoder& d, KubernetesForwardItem& out);
holvex::core::json::DecodeStatus json_decode(holvex::core::json::Decoder& d, InferConfig& out);
holvex::core::json::DecodeStatus json_decode(holvex::core::json::Decoder& d, PathConfig& out);
holvex::core::json::DecodeStatus json_decode(holvex::core::json::Decoder& d, YamlConfig& out);
holvex::core::json::DecodeStatus json_decode(holvex::core::json::Decoder& d, KubernetesConfig& out);
holvex::core::json::DecodeStatus json_decode(holvex::core::json::Decoder& d, KubernetesConnection& out);

boost::json::value json_encode(const KubernetesForwardPort& v, holvex::core::json::WriteContext& ctx);
boost::json::value json_encode(const KubernetesForward& v, holvex::core::json::WriteContext& ctx);
boost::json::value json_encode(const KubernetesForwardItem& v, holvex::core::json::WriteContext& ctx);
boost::json::value json_encode(const InferConfig& v, holvex::core::json::WriteContext& ctx);
boost::json::value json_encode(const PathConfig& v, holvex::core::json::WriteContext& ctx);
boost::json::value json_encode(const YamlConfig& v, holvex::core::json::WriteContext& ctx);
boost::json::value json_encode(const KubernetesConfig& v, holvex::core::json::WriteContext& ctx);
boost::json::value json_encode(const KubernetesConnection& v, holvex::core::json::WriteContext& ctx);

}  // namespace holvex_desktop::forward::kubernetes
