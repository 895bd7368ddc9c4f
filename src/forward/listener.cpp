/*
 * Opens the local listening socket of a forward entry. It resolves the host without blocking, then
 * tries each resolved endpoint in turn and returns the first acceptor that opens, binds and
 * listens. Every failure becomes a ForwardError. An address in use on the last endpoint tried gets
 * its own kind, which carries the host and the port.
 */
#include "forward/listener.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/close_on_exec_socket.hpp"

namespace holvex_desktop::forward::listener {

namespace asio = boost::asio;
using asio::ip::tcp;
using holvex::core::Error;

namespace {

// Each step runs only if every step before it succeeded, so the first error is the one returned;
// on failure the local acceptor is destroyed, which closes anything it had opened.
std::expected<tcp::acceptor, boost::system::error_code> bind_endpoint(const asio::any_io_executor& ex,
                                                                      const tcp::endpoint& endpoint) {
    tcp::acceptor acceptor(ex);
    boost::system::error_code ec = holvex::platform::open_close_on_exec(acceptor, endpoint.protocol());
    // reuse_address lets a port still held by connections in TIME_WAIT be bound again.
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return std::unexpected(ec);
    return acceptor;
}

}  // namespace

asio::awaitable<std::expected<tcp::acceptor, ForwardError>> bind_listener(std::string host, std::uint16_t port) {
    auto ex = co_await asio::this_coro::executor;
    // The resolver would read an empty host as "any address"; an empty name
    // resolves to nothing instead, so a blank field never opens all interfaces.
    if (host.empty())
        co_return std::unexpected(
            ForwardError::listener(Error(asio::error::make_error_code(asio::error::host_not_found).message())));
    tcp::resolver resolver(ex);
    boost::system::error_code ec;
    // numeric_service means the port is passed as digits, so no service-name lookup takes place.
    auto results = co_await resolver.async_resolve(host, std::to_string(port), tcp::resolver::numeric_service,
                                                   asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::unexpected(ForwardError::listener(Error(ec.message())));
    if (results.empty()) co_return std::unexpected(ForwardError::listener(Error("could not resolve to any address")));

    // Only the error of the last endpoint tried is kept. If the IPv6 address is in use but IPv4
    // then fails for another reason, the result is a plain listener error.
    boost::system::error_code last;
    for (const auto& entry : results) {
        auto acceptor = bind_endpoint(ex, entry.endpoint());
        if (acceptor) co_return std::move(*acceptor);
        last = acceptor.error();
    }
    if (last == asio::error::address_in_use) {
        co_return std::unexpected(ForwardError::listener_address_in_use(Error(last.message()), std::move(host), port));
    }
    co_return std::unexpected(ForwardError::listener(Error(last.message())));
}

}  // namespace holvex_desktop::forward::listener
