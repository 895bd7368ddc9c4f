#pragma once

// Records shared with the front end: the forward tree and the connections.

#include <string>
#include <variant>
#include <vector>

#include "model/kubernetes.hpp"
#include "model/ssh.hpp"

namespace holvex_desktop::client {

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

holvex::core::json::DecodeStatus json_decode(holvex::core::json::Decoder& d, AppSettings& out);
boost::json::value json_encode(const AppSettings& v, holvex::core::json::WriteContext& ctx);

holvex::core::json::DecodeStatus json_decode(holvex::core::json::Decoder& d, ForwardNode& out);
holvex::core::json::DecodeStatus json_decode(holvex::core::json::Decoder& d, ForwardTreeCategory& out);
holvex::core::json::DecodeStatus json_decode(holvex::core::json::Decoder& d, TreeNode& out);
holvex::core::json::DecodeStatus json_decode(holvex::core::json::Decoder& d, Connection& out);

boost::json::value json_encode(const ForwardNode& v, holvex::core::json::WriteContext& ctx);
boost::json::value json_encode(const ForwardTreeCategory& v, holvex::core::json::WriteContext& ctx);
boost::json::value json_encode(const TreeNode& v, holvex::core::json::WriteContext& ctx);
boost::json::value json_encode(const Connection& v, holvex::core::json::WriteContext& ctx);

}  // namespace holvex_desktop::client
