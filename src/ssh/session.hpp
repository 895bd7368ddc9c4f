#pragma once

// A client session: transport, user authentication and connection protocol.
// Its protocol runs in a task of its own on a strand; the session stays in
// service while this handle (any copy) or one of its channels is held.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <vector>

#include "core/byte_stream.hpp"
#include "core/error.hpp"
#include "ssh/auth.hpp"
#include "ssh/channel.hpp"
#include "ssh/client_config.hpp"
#include "ssh/connect_error.hpp"
#include "ssh/host_key.hpp"
#include "ssh/kexinit.hpp"

namespace holvex::ssh {

class Session {
public:
    Session() = default;

    // Identification exchange, first key exchange (which asks `check` about the
    // host key) and the request of the user-authentication service.
    static boost::asio::awaitable<std::expected<Session, ConnectError>> connect(
        std::unique_ptr<core::ByteStream> stream, std::shared_ptr<const ClientConfig> config, HostKeyCheck check);

    boost::asio::awaitable<core::Result<AuthResult>> authenticate_none(std::string user);
    boost::asio::awaitable<core::Result<AuthResult>> authenticate_password(std::string user, std::string password);
    // `algorithm` is the signature algorithm ("ssh-ed25519", "rsa-sha2-512", ...),
    // `public_key` the key blob.
    boost::asio::awaitable<core::Result<AuthResult>> authenticate_publickey(std::string user, std::string algorithm,
                                                                            Bytes public_key, Signer signer);
    boost::asio::awaitable<core::Result<AuthResult>> keyboard_interactive_start(std::string user,
                                                                                std::string submethods = {});
    boost::asio::awaitable<core::Result<AuthResult>> keyboard_interactive_respond(std::vector<std::string> answers);

    // A "direct-tcpip" channel to host:port, announcing the originator address.
    boost::asio::awaitable<core::Result<Channel>> open_direct_tcpip(std::string host, std::uint32_t port,
                                                                    std::string originator_host,
                                                                    std::uint32_t originator_port);

    // Sends DISCONNECT and ends the session for every holder.
    boost::asio::awaitable<void> disconnect();

    bool is_closed() const;
    // Why the session ended, once it has.
    std::optional<core::Error> close_reason() const;
    // The algorithms of the last completed key exchange.
    Negotiated algorithms() const;
    std::string server_identification() const;
    explicit operator bool() const { return use_ != nullptr; }

private:
    explicit Session(std::shared_ptr<SessionUse> use) : use_(std::move(use)) {}
    std::shared_ptr<SessionUse> use_;
};

}  // namespace holvex::ssh
