#include "forward/forward_task.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <optional>
#include <utility>

#include "forward/relay.hpp"
#include "forward/serve_listeners.hpp"

namespace holvex_desktop::forward {

using boost::asio::awaitable;
using boost::asio::ip::tcp;
using holvex::core::Status;

namespace {

// One connection job: its own failures are told to the kind; only a failure
// to open its upstream that the kind deems fatal ends the forward.
awaitable<Status> carry_connection(Upstreams& upstreams, std::size_t listener, tcp::socket socket) {
    auto opening = upstreams.open(listener);
    auto opened = co_await std::move(opening);
    if (!opened) co_return std::unexpected(std::move(opened).error());
    Status outcome;
    if (*opened) {
        holvex::core::TcpStream local(std::move(socket));
        auto relaying = relay(local, ***opened);
        outcome = co_await std::move(relaying);
    } else {
        outcome = std::unexpected(std::move(*opened).error());
    }
    // A connection dropped with its forward ends silently.
    boost::asio::cancellation_state state = co_await boost::asio::this_coro::cancellation_state;
    if (state.cancelled() == boost::asio::cancellation_type::none) upstreams.ended(outcome);
    co_return Status{};
}

// Binds the listeners in order, reports the forward active and serves; the
// listeners and jobs are closed when it returns. Nothing when it ends without
// an error, which it does only without listeners.
awaitable<std::optional<ForwardError>> serve(const std::string& id,
                                             const std::vector<listener::ListenAddress>& addresses,
                                             Upstreams& upstreams, ForwardStatusSender& status) {
    std::vector<tcp::acceptor> listeners;
    for (const auto& address : addresses) {
        auto binding = listener::bind_listener(address.host, address.port);
        auto bound = co_await std::move(binding);
        if (!bound) co_return std::move(bound).error();
        listeners.push_back(std::move(*bound));
    }
    auto activating = status.send({id, ForwardStatusActive{}});
    if (auto sent = co_await std::move(activating); !sent) co_return ForwardError::other(std::move(sent).error());
    auto job = [&upstreams](std::size_t listener, tcp::socket socket) {
        return carry_connection(upstreams, listener, std::move(socket));
    };
    auto serving = serve_listeners(listeners, max_connection_jobs, std::move(job));
    auto served = co_await std::move(serving);
    if (served) co_return std::nullopt;
    co_return ForwardError::other(std::move(served).error());
}

// The whole forward; everything it opened is closed when it returns.
awaitable<std::optional<ForwardError>> run(const std::string& id, const std::vector<listener::ListenAddress>& addresses,
                                           ConnectUpstreams& connect, ForwardStatusSender& status) {
    auto connecting = connect();
    auto upstreams = co_await std::move(connecting);
    if (!upstreams) co_return ForwardError::connection(std::move(upstreams).error());
    auto serving = serve(id, addresses, **upstreams, status);
    auto outcome = co_await std::move(serving);
    auto closing = (*upstreams)->close();
    co_await std::move(closing);
    co_return outcome;
}

}  // namespace

awaitable<void> run_forward_task(std::string id, std::vector<listener::ListenAddress> listeners,
                                 ConnectUpstreams connect, ForwardStatusSender status) {
    auto running = run(id, listeners, connect, status);
    auto failure = co_await std::move(running);
    if (!failure) co_return;
    // The status pump may be gone; then nobody is left to tell.
    auto reporting = status.send({id, std::move(*failure)});
    (void)co_await std::move(reporting);
}

}  // namespace holvex_desktop::forward
