// The SSH forward task of connection.hpp: one session, one listener per
// entry, and one job per accepted connection, driven inside the task, that
// carries the connection over a direct-tcpip channel of the session.

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "forward/listener.hpp"
#include "forward/serve_listeners.hpp"
#include "forward/ssh/config.hpp"
#include "forward/ssh/connection.hpp"

namespace holvex_desktop::forward::ssh::connection {

namespace asio = boost::asio;
using asio::ip::tcp;
using holvex::ssh::Channel;

namespace {

constexpr std::size_t copy_buffer_size = 8192;
constexpr const char* default_host = "127.0.0.1";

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
            auto ending = channel.shutdown_write();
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
asio::awaitable<holvex::core::Status> serve_connection(Session& session, const SshForward& entry,
                                                       tcp::socket socket) {
    auto opening = session.open_direct_tcpip(entry.remote_host.value_or(default_host), entry.remote_port,
                                             entry.local_host.value_or(default_host), entry.local_port);
    auto channel = co_await std::move(opening);
    if (!channel) co_return std::unexpected(std::move(channel).error());
    // Small writes of interactive protocols go out at once, as they arrived.
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    using namespace asio::experimental::awaitable_operators;
    auto up = copy_to_channel(socket, *channel);
    auto down = copy_to_socket(*channel, socket);
    auto both = std::move(up) && std::move(down);
    co_await std::move(both);
    co_return holvex::core::Status{};
}

// Binds the listeners in entry order, reports the forward active and serves.
// Listeners and jobs are closed when this returns; nothing for an item
// without entries.
asio::awaitable<std::optional<ForwardError>> serve_entries(const SshForwardItem& item, Session& session,
                                                           ForwardStatusSender& status) {
    std::vector<tcp::acceptor> listeners;
    for (const auto& entry : item.forwards) {
        auto binding = listener::bind_listener(entry);
        auto bound = co_await std::move(binding);
        if (!bound) co_return std::move(bound).error();
        listeners.push_back(std::move(*bound));
    }
    auto activating = status.send({item.id, ForwardStatusActive{}});
    if (auto sent = co_await std::move(activating); !sent) co_return ForwardError::other(std::move(sent).error());
    if (listeners.empty()) co_return std::nullopt;

    auto job = [&session, &entries = item.forwards](std::size_t listener, tcp::socket socket) {
        return serve_connection(session, entries[listener], std::move(socket));
    };
    auto serving = serve_listeners(listeners, max_connection_jobs, job);
    auto served = co_await std::move(serving);
    if (served) co_return std::nullopt;
    co_return ForwardError::other(std::move(served).error());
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
