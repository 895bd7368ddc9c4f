/*
 * Connects to the SSH agent's socket and wraps the stream in an AgentClient; a connection error is
 * returned as it is.
 */
#include "forward/ssh/agent.hpp"

#include "platform/ssh_agent_socket.hpp"

namespace holvex_desktop::forward::ssh::agent {

boost::asio::awaitable<holvex::core::Result<std::shared_ptr<holvex::ssh::AgentClient>>> connect_agent() {
    auto connecting = holvex::platform::connect_ssh_agent();
    HOLVEX_CO_TRY(auto stream, co_await std::move(connecting));
    co_return holvex::ssh::AgentClient::over(std::move(stream));
}

}  // namespace holvex_desktop::forward::ssh::agent
