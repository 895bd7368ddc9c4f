#pragma once

// The task of one running SSH forward item: one session through the
// connection's hops, one listener per entry, and every accepted connection
// carried over a direct-tcpip channel of that session to the entry's remote
// host and port, at most 100 at a time. Sends Active once listening, and the
// Error status when it fails (a channel the server refuses ends the whole
// forward), after everything it held is closed. Aborting it closes the
// listeners, connections, channels and the session.

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "forward/status.hpp"
#include "model/ssh.hpp"
#include "platform/app.hpp"

namespace holvex_desktop::forward::ssh::connection {

boost::asio::awaitable<void> forward_accept_loop(std::shared_ptr<holvex::platform::App> app, SshForwardItem item,
                                                 SshConnection connection, ForwardStatusSender status);

}  // namespace holvex_desktop::forward::ssh::connection
