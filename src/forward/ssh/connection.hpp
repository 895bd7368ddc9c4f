#pragma once

// SSH sessions through a connection's chain of hops.
//
// The first hop is reached over TCP; every later hop through a direct-tcpip
// channel of the session before it. Each hop authenticates with its own user
// and kind (password, answered also to keyboard-interactive prompts, or the
// user's SSH agent) and has its host key checked against known_hosts.
//
// Each hop's set-up waits for a place among the set-ups towards its server
// (setup_pacing.hpp). One that the server drops before the key exchange is
// over, as a loaded server sheds connections, is tried again a few times
// after a short pause; no other failure is.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "core/error.hpp"
#include "model/ssh.hpp"
#include "ssh/client_config.hpp"
#include "ssh/host_key.hpp"
#include "ssh/session.hpp"

namespace holvex_desktop::forward::ssh::connection {

// A set-up the server dropped is tried again this many times, the first
// after this pause; the pauses double, so all of them together last about
// 1.5 s, or up to half as long again.
constexpr int max_setup_retries = 4;
constexpr std::chrono::milliseconds first_retry_pause{100};

// The application's side of one session: holds a copy of its hop, whose host
// and port name the server in known_hosts.
class SshClientHandler {
public:
    explicit SshClientHandler(SSHConfig hop) : hop_(std::move(hop)) {}

    // A key recorded for the host is accepted. A host (or key type) without a
    // record is accepted, recorded in ~/.ssh/known_hosts and reported with a
    // WARN event. A key that differs from the record of its type is refused
    // with an error naming the host and key type, as is a new key type for a
    // host recorded with other types only.
    boost::asio::awaitable<holvex::core::Status> check_server_key(const holvex::ssh::HostKey& key) const;

    // The check in the form the SSH layer calls.
    static holvex::ssh::HostKeyCheck host_key_check(std::shared_ptr<const SshClientHandler> handler);

    const SSHConfig& hop() const { return hop_; }

private:
    SSHConfig hop_;
};

// The authenticated session of the last hop, or the first error met ("No
// connections" for an empty chain). A stored password that cannot be read
// fails the chain before any hop is contacted. Sessions opened before a
// failing hop are released.
boost::asio::awaitable<holvex::core::Result<holvex::ssh::Session>> connect_hops(holvex::ssh::ClientConfig config,
                                                                                const SshConnection& connection);

// The first hop, over TCP: resolves the host, tries its addresses in order,
// runs the protocol and authenticates.
boost::asio::awaitable<holvex::core::Result<holvex::ssh::Session>> connect(
    const SSHConfig& hop, std::shared_ptr<const holvex::ssh::ClientConfig> config);

// A later hop, through a direct-tcpip channel of `previous`, whose destination
// and originator are both the hop's host and port. `previous` is released
// either way; on success it lives on under the channel it carries.
boost::asio::awaitable<holvex::core::Result<holvex::ssh::Session>> connect_with_session(
    const SSHConfig& hop, holvex::ssh::Session previous, std::shared_ptr<const holvex::ssh::ClientConfig> config);

// "none" first; then the hop's own kind if the server allows it.
boost::asio::awaitable<holvex::core::Status> authenticate(const SSHConfig& hop, holvex::ssh::Session& session);

}  // namespace holvex_desktop::forward::ssh::connection
