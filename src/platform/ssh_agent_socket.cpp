#include "platform/ssh_agent_socket.hpp"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace holvex::platform {
namespace {

std::string os_text(int error_number) { return std::error_code(error_number, std::system_category()).message(); }

}  // namespace

boost::asio::awaitable<core::Result<SshAgentStream>> connect_ssh_agent() {
    const char* variable = std::getenv("SSH_AUTH_SOCK");
    std::string path;
    if (variable) path = variable;
    co_return co_await connect_ssh_agent(path);
}

boost::asio::awaitable<core::Result<SshAgentStream>> connect_ssh_agent(const std::string& socket_path) {
    if (socket_path.empty()) co_return core::fail(os_text(ENOENT));
    boost::asio::local::stream_protocol::endpoint endpoint;
    try {
        endpoint = boost::asio::local::stream_protocol::endpoint(socket_path);
    } catch (const boost::system::system_error&) {
        co_return core::fail(os_text(ENAMETOOLONG));
    }
    SshAgentStream socket(co_await boost::asio::this_coro::executor);
    boost::system::error_code ec;
    co_await socket.async_connect(endpoint, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (ec) co_return core::fail(ec.message());
    co_return socket;
}

}  // namespace holvex::platform
