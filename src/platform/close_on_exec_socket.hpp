#pragma once

// Sockets that no program started from here inherits. The window's engine
// starts its helper processes with every descriptor of ours that is not
// close-on-exec, and a helper may outlive the program or a forward: a listener
// it holds keeps the single-instance name or the forward's port taken. Asio
// creates its sockets without the flag, so every socket of ours is created
// here instead, with the flag from the start: set afterwards, a helper started
// by another thread in between would still get the socket.

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <expected>
#include <optional>
#include <ranges>
#include <tuple>

namespace holvex::platform {

namespace detail {

// socket(2) with these arguments and close-on-exec.
std::expected<int, boost::system::error_code> new_socket(int family, int type, int protocol);
// accept(2) with close-on-exec; the peer's address goes to `peer`.
std::expected<int, boost::system::error_code> accept_socket(int listener, sockaddr* peer, socklen_t& size);
// Whether a failed accept only means that no connection is waiting.
bool none_waiting(const boost::system::error_code& ec);

// Gives `fd` to `socket`, or closes it when the socket cannot take it.
template <class Socket>
boost::system::error_code adopt(Socket& socket, const typename Socket::protocol_type& protocol, int fd) {
    boost::system::error_code ec;
    socket.assign(protocol, fd, ec);
    if (ec) ::close(fd);
    return ec;
}

// The socket under a stream: a beast::basic_stream holds one, an Asio socket is one.
template <class Stream>
auto& socket_of(Stream& stream) {
    if constexpr (requires { stream.socket(); })
        return stream.socket();
    else
        return stream;
}

}  // namespace detail

// Opens `socket`, an Asio socket or acceptor that is not open, for `protocol`.
template <class Socket>
boost::system::error_code open_close_on_exec(Socket& socket, const typename Socket::protocol_type& protocol) {
    auto fd = detail::new_socket(protocol.family(), protocol.type(), protocol.protocol());
    if (!fd) return fd.error();
    return detail::adopt(socket, protocol, *fd);
}

template <class Acceptor>
using AcceptedSocket = typename Acceptor::protocol_type::socket;

// The connection waiting on `acceptor`, which is non-blocking; nothing when
// none is waiting, also when the one that was gave up first.
template <class Acceptor>
std::expected<std::optional<AcceptedSocket<Acceptor>>, boost::system::error_code> accept_close_on_exec(
    Acceptor& acceptor) {
    typename Acceptor::endpoint_type peer;
    auto size = static_cast<socklen_t>(peer.capacity());
    auto fd = detail::accept_socket(acceptor.native_handle(), peer.data(), size);
    if (!fd) {
        if (detail::none_waiting(fd.error())) return std::nullopt;
        return std::unexpected(fd.error());
    }
    peer.resize(size);
    AcceptedSocket<Acceptor> socket(acceptor.get_executor());
    if (auto ec = detail::adopt(socket, peer.protocol(), *fd)) return std::unexpected(ec);
    return socket;
}

// Connects `stream` to `endpoint` on a new socket (an open one is closed
// first). `stream` is an Asio socket or a beast::tcp_stream, whose time limit
// holds for the connect as for its own.
template <class Stream, class Endpoint>
boost::asio::awaitable<boost::system::error_code> connect_close_on_exec(Stream& stream, const Endpoint& endpoint) {
    auto& socket = detail::socket_of(stream);
    boost::system::error_code ec;
    socket.close(ec);
    ec = open_close_on_exec(socket, endpoint.protocol());
    if (ec) co_return ec;
    std::tie(ec) = co_await stream.async_connect(endpoint, boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return ec;
}

// Connects `stream` to the first of `endpoints` (resolver results) that takes
// the connection, each try on a new socket. Asio's range connect opens its
// sockets itself, and a flag set after it would leave each try's socket
// without it for as long as the try lasts. As there, a try that was cancelled,
// or whose socket was closed under it (a time limit ran out), ends the tries.
template <class Stream, class Endpoints>
requires std::ranges::range<const Endpoints&> boost::asio::awaitable<boost::system::error_code> connect_close_on_exec(
    Stream& stream, const Endpoints& endpoints) {
    boost::system::error_code ec = boost::asio::error::not_found;
    for (const auto& entry : endpoints) {
        ec = co_await connect_close_on_exec(stream, entry.endpoint());
        if (!ec || ec == boost::asio::error::operation_aborted || !detail::socket_of(stream).is_open()) break;
    }
    co_return ec;
}

}  // namespace holvex::platform
