/*
 * Connects a local stream socket to the SSH agent and reports failures as the operating system's
 * error texts.
 */
#include "platform/ssh_agent_socket.hpp"

#include <boost/asio/this_coro.hpp>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/close_on_exec_socket.hpp"

namespace holvex::platform {
namespace {

// Maps an errno value to the operating system's message for it.
std::string os_text(int error_number) {
    return std::error_code(error_number, std::system_category()).message();
}

}  // namespace

boost::asio::awaitable<core::Result<SshAgentStream>> connect_ssh_agent() {
    const char* variable = std::getenv("SSH_AUTH_SOCK");
    std::string path;
    // An unset variable leaves the path empty, and it then fails below as a missing file.
    if (variable) path = variable;
    co_return co_await connect_ssh_agent(path);
}

boost::asio::awaitable<core::Result<SshAgentStream>> connect_ssh_agent(const std::string& socket_path) {
    if (socket_path.empty()) co_return core::fail(os_text(ENOENT));
    boost::asio::local::stream_protocol::endpoint endpoint;
    try {
        // Asio throws when the path is longer than a Unix socket address can hold, which is
        // reported as a name that is too long.
        endpoint = boost::asio::local::stream_protocol::endpoint(socket_path);
    } catch (const boost::system::system_error&) {
        co_return core::fail(os_text(ENAMETOOLONG));
    }
    // The socket is bound to the executor of the awaiting coroutine.
    SshAgentStream socket(co_await boost::asio::this_coro::executor);
    if (auto ec = co_await connect_close_on_exec(socket, endpoint)) co_return core::fail(ec.message());
    co_return socket;
}

}  // namespace holvex::platform
