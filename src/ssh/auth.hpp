#pragma once

// Results of user authentication requests.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "ssh/wire.hpp"

namespace holvex::ssh {

enum class AuthMethod : std::uint32_t {
    none = 1,
    password = 2,
    publickey = 4,
    hostbased = 8,
    keyboard_interactive = 16,
};

// The methods a server allows to continue.
class MethodSet {
public:
    MethodSet() = default;
    static MethodSet from_names(const std::vector<std::string>& names);
    bool contains(AuthMethod m) const { return (bits_ & static_cast<std::uint32_t>(m)) != 0; }
    bool empty() const { return bits_ == 0; }
    void insert(AuthMethod m) { bits_ |= static_cast<std::uint32_t>(m); }
    std::uint32_t bits() const { return bits_; }
    // "MethodSet(PASSWORD | PUBLICKEY)"
    std::string to_string() const;
    friend bool operator==(MethodSet, MethodSet) = default;

private:
    std::uint32_t bits_ = 0;
};

struct Prompt {
    std::string text;
    bool echo = false;
};

struct InfoRequest {
    std::string name;
    std::string instruction;
    std::vector<Prompt> prompts;
};

enum class AuthOutcome {
    success,
    failure,
    // keyboard-interactive only: the server asks the prompts in `info`.
    info_request,
    // The session ended before the server answered.
    session_closed,
};

struct AuthResult {
    AuthOutcome outcome = AuthOutcome::session_closed;
    MethodSet methods{};
    bool partial_success = false;
    std::optional<InfoRequest> info{};
};

// Reads the server's answer to a request (`payload` starts with the message
// number). An INFO_REQUEST is a prompt only within `keyboard_interactive`;
// elsewhere it asks for a password change, which counts as a failure.
core::Result<AuthResult> parse_auth_reply(ByteView payload, bool keyboard_interactive);

// Signs the data of a "publickey" request; returns the signature blob
// (string algorithm, string signature), e.g. from an SSH agent.
using Signer = std::function<boost::asio::awaitable<core::Result<Bytes>>(ByteView data_to_sign)>;

}  // namespace holvex::ssh
