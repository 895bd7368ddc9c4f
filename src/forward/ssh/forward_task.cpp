// The SSH forward task of connection.hpp: one session, one listener per
// entry, and one job per accepted connection, driven inside the task, that
// carries the connection over a direct-tcpip channel of the session.

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "core/task.hpp"
#include "forward/listener.hpp"
#include "forward/ssh/config.hpp"
#include "forward/ssh/connection.hpp"

namespace holvex_desktop::forward::ssh::connection {

namespace asio = boost::asio;
using asio::ip::tcp;
using holvex::core::Error;
using holvex::core::JobSet;
using holvex::ssh::Channel;

namespace {

constexpr std::size_t max_connections = 100;
constexpr std::size_t copy_buffer_size = 8192;
constexpr const char* default_host = "127.0.0.1";

struct Listener {
    tcp::acceptor acceptor;
    SshForward entry;
};

// What the accepting loop and the connection jobs share; it outlives the jobs.
struct Serving {
    Session& session;
    std::vector<Listener> listeners;
    // Why serving ended: an accept error, or the first channel that could not be opened.
    std::optional<Error> error;

    // Ends serving with `e` (the first error wins) and wakes the accepting loop.
    void stop(Error e) {
        if (!error) error = std::move(e);
        boost::system::error_code ignored;
        for (auto& listener : listeners) listener.acceptor.cancel(ignored);
    }
};

// Ends both directions of a connection at once.
asio::awaitable<void> close_both(tcp::socket& socket, Channel& channel) {
    boost::system::error_code ignored;
    socket.close(ignored);
    auto closing = channel.close();
    co_await std::move(closing);
}

// Local client to server, until the client's end of stream, which becomes the channel's EOF.
asio::awaitable<void> copy_to_channel(tcp::socket& socket, Channel& channel) {
    std::array<std::uint8_t, copy_buffer_size> buffer;
    for (;;) {
        boost::system::error_code ec;
        const std::size_t n =
            co_await socket.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
        if (ec == asio::error::eof) {
            auto ending = channel.send_eof();
            if (co_await std::move(ending)) co_return;
            break;
        }
        if (ec) break;
        auto writing = channel.write(holvex::ssh::ByteView(buffer.data(), n));
        if (!co_await std::move(writing)) break;
    }
    auto closing = close_both(socket, channel);
    co_await std::move(closing);
}

// Server to local client, until the channel's EOF, which shuts the client's receiving side.
asio::awaitable<void> copy_to_socket(Channel& channel, tcp::socket& socket) {
    std::array<std::uint8_t, copy_buffer_size> buffer;
    for (;;) {
        auto reading = channel.read_some(buffer);
        auto n = co_await std::move(reading);
        if (!n) break;
        boost::system::error_code ec;
        if (*n == 0) {
            socket.shutdown(tcp::socket::shutdown_send, ec);
            if (!ec) co_return;
            break;
        }
        co_await asio::async_write(socket, asio::buffer(buffer.data(), *n), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
    }
    auto closing = close_both(socket, channel);
    co_await std::move(closing);
}

// One connection job. Its outcome is its own, except a channel that cannot be
// opened: that ends the whole forward.
asio::awaitable<void> serve_connection(Serving& serving, const SshForward& entry, tcp::socket socket) {
    auto opening = serving.session.open_direct_tcpip(entry.remote_host.value_or(default_host), entry.remote_port,
                                                     entry.local_host.value_or(default_host), entry.local_port);
    auto channel = co_await std::move(opening);
    if (!channel) {
        serving.stop(std::move(channel).error());
        co_return;
    }
    // Small writes of interactive protocols go out at once, as they arrived.
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    using namespace asio::experimental::awaitable_operators;
    auto up = copy_to_channel(socket, *channel);
    auto down = copy_to_socket(*channel, socket);
    auto both = std::move(up) && std::move(down);
    co_await std::move(both);
}

struct Accepted {
    std::size_t listener;
    tcp::socket socket;
};

// A connection already queued on one of the listeners, looked for in turn
// from `next` so that a busy listener cannot starve the others.
holvex::core::Result<std::optional<Accepted>> take_queued(std::vector<Listener>& listeners, std::size_t& next) {
    for (std::size_t k = 0; k < listeners.size(); ++k) {
        const std::size_t i = (next + k) % listeners.size();
        boost::system::error_code ec;
        auto socket = listeners[i].acceptor.accept(ec);
        if (!ec) {
            next = (i + 1) % listeners.size();
            return Accepted{i, std::move(socket)};
        }
        // A client that gave up before being accepted is not an error of the listener.
        if (ec == asio::error::would_block || ec == asio::error::try_again || ec == asio::error::connection_aborted)
            continue;
        return holvex::core::fail(ec.message());
    }
    return std::nullopt;
}

// Waits until a listener has a connection queued, or the waits are cancelled.
// Waiting for readiness (rather than accepting) lets a cancelled wait lose nothing.
asio::awaitable<holvex::core::Status> wait_for_connection(std::vector<Listener>& listeners) {
    using Wait = decltype(std::declval<tcp::acceptor&>().async_wait(tcp::acceptor::wait_read, asio::deferred));
    std::vector<Wait> waits;
    waits.reserve(listeners.size());
    for (auto& listener : listeners) waits.push_back(listener.acceptor.async_wait(tcp::acceptor::wait_read, asio::deferred));
    auto any = asio::experimental::make_parallel_group(std::move(waits))
                   .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    auto [order, errors] = co_await std::move(any);
    for (const auto& ec : errors)
        if (ec && ec != asio::error::operation_aborted) co_return holvex::core::fail(ec.message());
    co_return holvex::core::Status{};
}

// Accepts on every listener while fewer than the limit of jobs run; when the
// limit is reached no listener is polled, so connections wait in the backlogs.
asio::awaitable<void> accept_connections(Serving& serving, JobSet& jobs) {
    std::size_t next = 0;
    for (;;) {
        auto slot_free = jobs.wait_for_slot();
        co_await std::move(slot_free);
        if (serving.error) co_return;
        auto queued = take_queued(serving.listeners, next);
        if (!queued) {
            serving.stop(std::move(queued).error());
            co_return;
        }
        if (*queued) {
            auto job = serve_connection(serving, serving.listeners[(*queued)->listener].entry,
                                        std::move((*queued)->socket));
            auto starting = jobs.spawn(std::move(job));
            co_await std::move(starting);
            continue;
        }
        auto waiting = wait_for_connection(serving.listeners);
        if (auto waited = co_await std::move(waiting); !waited) {
            serving.stop(std::move(waited).error());
            co_return;
        }
    }
}

// Binds the listeners in entry order, reports the forward active and serves.
// Listeners and jobs are closed when this returns; nothing for an item
// without entries.
asio::awaitable<std::optional<ForwardError>> serve_entries(const SshForwardItem& item, Session& session,
                                                           ForwardStatusSender& status) {
    Serving serving{session, {}, std::nullopt};
    for (const auto& entry : item.forwards) {
        auto binding = listener::bind_listener(entry);
        auto bound = co_await std::move(binding);
        if (!bound) co_return std::move(bound).error();
        boost::system::error_code ec;
        bound->non_blocking(true, ec);
        if (ec) co_return ForwardError::listener(Error(ec.message()));
        serving.listeners.push_back({std::move(*bound), entry});
    }
    auto activating = status.send({item.id, ForwardStatusActive{}});
    if (auto sent = co_await std::move(activating); !sent) co_return ForwardError::other(std::move(sent).error());
    if (serving.listeners.empty()) co_return std::nullopt;

    auto serving_all =
        holvex::core::with_jobs(max_connections, [&](JobSet& jobs) { return accept_connections(serving, jobs); });
    co_await std::move(serving_all);
    co_return ForwardError::other(serving.error.value_or(Error("the forward stopped accepting")));
}

// The whole forward; every socket, channel and the session are closed when it returns.
asio::awaitable<std::optional<ForwardError>> run_forward(holvex::platform::App& app, const SshForwardItem& item,
                                                         const SshConnection& connection,
                                                         ForwardStatusSender& status) {
    auto configuring = config::client_config(app);
    auto client_config = co_await std::move(configuring);
    auto connecting = connect_hops(std::move(client_config), connection);
    auto session = co_await std::move(connecting);
    if (!session) co_return ForwardError::connection(std::move(session).error());
    auto serving = serve_entries(item, *session, status);
    auto outcome = co_await std::move(serving);
    auto closing = session->disconnect();
    co_await std::move(closing);
    co_return outcome;
}

}  // namespace

asio::awaitable<void> forward_accept_loop(std::shared_ptr<holvex::platform::App> app, SshForwardItem item,
                                          SshConnection connection, ForwardStatusSender status) {
    const std::string id = item.id;
    auto running = run_forward(*app, item, connection, status);
    auto failure = co_await std::move(running);
    if (!failure) co_return;
    // The status pump may be gone; then nobody is left to tell.
    auto reporting = status.send({id, std::move(*failure)});
    (void)co_await std::move(reporting);
}

}  // namespace holvex_desktop::forward::ssh::connection
