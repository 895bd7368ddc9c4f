#pragma once

// The SSH records of a project: forward items with their port forwards, and
// connections with their chain of hops.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json/binding.hpp"
#include "core/json/secret.hpp"

namespace holvex_desktop::forward::ssh {

// One port forward. Without a value, either host is "127.0.0.1".
struct SshForward {
    std::uint16_t local_port = 0;
    std::optional<std::string> local_host;
    std::uint16_t remote_port = 0;
    std::optional<std::string> remote_host;

    bool operator==(const SshForward&) const = default;
};

struct SshForwardItem {
    std::string id;
    std::string name;
    std::string connection_id;
    std::vector<SshForward> forwards;

    bool operator==(const SshForwardItem&) const = default;
};

// Password authentication; the password is also the answer to
// keyboard-interactive prompts.
struct PasswordAuthentication {
    holvex::core::json::Secret password;

    bool operator==(const PasswordAuthentication&) const = default;
};

// The keys of the user's running SSH agent.
struct AgentAuthentication {
    bool operator==(const AgentAuthentication&) const = default;
};

struct SSHAuthentication : std::variant<PasswordAuthentication, AgentAuthentication> {
    using variant::variant;
    bool operator==(const SSHAuthentication&) const = default;
};

// One hop. Without a port the hop is reached on port 22.
struct SSHConfig {
    std::string host;
    std::optional<std::uint16_t> port;
    std::string user;
    SSHAuthentication authentication;

    bool operator==(const SSHConfig&) const = default;
};

inline constexpr std::uint16_t default_ssh_port = 22;

struct SshConnection {
    std::string id;
    std::string name;
    std::vector<SSHConfig> connections;  // the hops, first reached directly

    bool operator==(const SshConnection&) const = default;
};

// The password a hop logs in with, nothing for agent authentication. Fails,
// naming the hop, when the stored password cannot be read on this machine.
holvex::core::Result<std::optional<std::string>> login_password(const SSHConfig& hop);

holvex::core::json::DecodeStatus json_decode(holvex::core::json::Decoder& d, SshForward& out);
holvex::core::json::DecodeStatus json_decode(holvex::core::json::Decoder& d, SshForwardItem& out);
holvex::core::json::DecodeStatus json_decode(holvex::core::json::Decoder& d, PasswordAuthentication& out);
holvex::core::json::DecodeStatus json_decode(holvex::core::json::Decoder& d, AgentAuthentication& out);
holvex::core::json::DecodeStatus json_decode(holvex::core::json::Decoder& d, SSHAuthentication& out);
holvex::core::json::DecodeStatus json_decode(holvex::core::json::Decoder& d, SSHConfig& out);
holvex::core::json::DecodeStatus json_decode(holvex::core::json::Decoder& d, SshConnection& out);

boost::json::value json_encode(const SshForward& v, holvex::core::json::WriteContext& ctx);
boost::json::value json_encode(const SshForwardItem& v, holvex::core::json::WriteContext& ctx);
boost::json::value json_encode(const PasswordAuthentication& v, holvex::core::json::WriteContext& ctx);
boost::json::value json_encode(const AgentAuthentication& v, holvex::core::json::WriteContext& ctx);
boost::json::value json_encode(const SSHAuthentication& v, holvex::core::json::WriteContext& ctx);
boost::json::value json_encode(const SSHConfig& v, holvex::core::json::WriteContext& ctx);
boost::json::value json_encode(const SshConnection& v, holvex::core::json::WriteContext& ctx);

}  // namespace holvex_desktop::forward::ssh
