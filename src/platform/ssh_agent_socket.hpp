#pragma once

// The stream to the user's SSH agent: on Linux the Unix socket named by
// SSH_AUTH_SOCK.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <string>

#include "core/error.hpp"

namespace holvex::platform {

using SshAgentStream = boost::asio::local::stream_protocol::socket;

// Connects to the agent named by SSH_AUTH_SOCK on the calling coroutine's
// executor. Unset, empty or missing gives the operating system's text for a
// missing file ("No such file or directory"); other failures give the
// operating system's text of the failed connect.
boost::asio::awaitable<core::Result<SshAgentStream>> connect_ssh_agent();

// Same, with the socket path given.
boost::asio::awaitable<core::Result<SshAgentStream>> connect_ssh_agent(const std::string& socket_path);

}  // namespace holvex::platform
