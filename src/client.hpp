#pragma once

// Records shared with the front end: the forward tree and the connections.

#include "forward/kubernetes/kubernetes.hpp"
#include "forward/ssh/ssh.hpp"

#include <string>
#include <variant>
#include <vector>

namespace holvex_desktop::client {

namespace json = holvex::core::json;

// A forward item; `forwardType` says which kind.
struct ForwardNode : std::variant<forward::ssh::SshForwardItem, forward::kubernetes::KubernetesForwardItem> {
    using variant::variant;
    bool operator==(const ForwardNode&) const = default;

    const std::string& id() const;
};

struct TreeNode;

// A group of nodes, shown in the order of `children`.
struct ForwardTreeCategory {
    std::string id;
    std::string name;
    std::vector<TreeNode> children;

    bool operator==(const ForwardTreeCategory&) const;
};

// A node of the forward tree; `type` says which kind.
struct TreeNode : std::variant<ForwardTreeCategory, ForwardNode> {
    using variant::variant;
    bool operator==(const TreeNode&) const;
};

// One connection of the project; `type` says which kind.
struct Connection : std::variant<forward::ssh::SshConnection, forward::kubernetes::KubernetesConnection> {
    using variant::variant;
    bool operator==(const Connection&) const = default;

    const std::string& id() const;
};

// The user's settings; a key that is absent takes the value given here.
struct AppSettings {
    bool startup_update_check = true;
    bool startup_update_install = true;
    bool enable_unsafe_ssh = false;

    bool operator==(const AppSettings&) const = default;
};

json::DecodeStatus json_decode(json::Decoder& d, AppSettings& out);
boost::json::value json_encode(const AppSettings& v, json::WriteContext& ctx);

json::DecodeStatus json_decode(json::Decoder& d, ForwardNode& out);
json::DecodeStatus json_decode(json::Decoder& d, ForwardTreeCategory& out);
json::DecodeStatus json_decode(json::Decoder& d, TreeNode& out);
json::DecodeStatus json_decode(json::Decoder& d, Connection& out);

boost::json::value json_encode(const ForwardNode& v, json::WriteContext& ctx);
boost::json::value json_encode(const ForwardTreeCategory& v, json::WriteContext& ctx);
boost::json::value json_encode(const TreeNode& v, json::WriteContext& ctx);
boost::json::value json_encode(const Connection& v, json::WriteContext& ctx);

}  // namespace holvex_desktop::client
