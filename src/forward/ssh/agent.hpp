#pragma once

// The connection to the user's SSH agent, opened for one authentication and
// closed when it ends.

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "core/error.hpp"
#include "ssh/agent_client.hpp"

namespace holvex_desktop::forward::ssh::agent {

// The agent named by SSH_AUTH_SOCK; without one, the operating system's error.
boost::asio::awaitable<holvex::core::Result<std::shared_ptr<holvex::ssh::AgentClient>>> connect_agent();

}  // namespace holvex_desktop::forward::ssh::agent
