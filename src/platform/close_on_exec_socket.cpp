#include "platform/close_on_exec_socket.hpp"

#include <cerrno>

namespace holvex::platform::detail {

namespace {

boost::system::error_code errno_code() {
    return {errno, boost::system::system_category()};
}

}  // namespace

std::expected<int, boost::system::error_code> new_socket(int family, int type, int protocol) {
    const int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
    if (fd < 0) return std::unexpected(errno_code());
    return fd;
}

std::expected<int, boost::system::error_code> accept_socket(int listener, sockaddr* peer, socklen_t& size) {
    const int fd = ::accept4(listener, peer, &size, SOCK_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_code());
    return fd;
}

bool none_waiting(const boost::system::error_code& ec) {
    // A client that gave up while queued is no fault of the listener (Linux
    // reports some as a protocol error, which Asio's accept skipped too).
    return ec == boost::asio::error::would_block || ec == boost::asio::error::try_again ||
           ec == boost::asio::error::connection_aborted || ec == boost::system::errc::protocol_error;
}

}  // namespace holvex::platform::detail
