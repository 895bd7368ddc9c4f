/*
 * Builds loopback SSH connections in layers: tcp_connect makes the stream, set_up runs the
 * handshake on it, connect_to keeps only the error of a ConnectError, and connect_and_login adds
 * public-key login as root. Server starts an sshd and authorizes its TestKey. EchoServer and
 * pattern supply the far end and the data, and echo_through sends that data over a fresh channel
 * while reading the echo back. Each coroutine takes its executor from this_coro, so it must be
 * spawned or awaited on one.
 */
#pragma once

// Shared pieces of the SSH tests: connecting to the test sshd, a loopback
// echo server and a bulk transfer through a channel.

#include <atomic>
#include <boost/asio.hpp>

#include "core/byte_stream.hpp"
#include "ssh/session.hpp"
#include "support/async_run.hpp"
#include "support/ssh_test_key.hpp"
#include "support/sshd_server.hpp"

namespace holvex::ssh::testing {

// redirect_error turns a refused or failed connect into a failed Result carrying the error_code's
// message, instead of an exception.
inline boost::asio::awaitable<core::Result<std::unique_ptr<core::ByteStream>>> tcp_connect(std::uint16_t port) {
    boost::asio::ip::tcp::socket socket(co_await boost::asio::this_coro::executor);
    boost::system::error_code ec;
    co_await socket.async_connect({boost::asio::ip::make_address("127.0.0.1"), port},
                                  boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (ec) co_return core::fail(ec.message());
    co_return std::make_unique<core::TcpStream>(std::move(socket), core::Acknowledge::at_once);
}

// Accepts every host key by returning a default-constructed Status.
inline HostKeyCheck accept_all() {
    return [](const HostKey&) -> boost::asio::awaitable<core::Status> { co_return core::Status{}; };
}

// The set-up, telling a connection the server dropped from other failures.
inline boost::asio::awaitable<std::expected<Session, ConnectError>> set_up(std::uint16_t port,
                                                                           std::shared_ptr<const ClientConfig> config,
                                                                           HostKeyCheck check = accept_all()) {
    auto stream = co_await tcp_connect(port);
    // A TCP failure is wrapped in a ConnectError holding only that error; handshake failures come
    // from Session::connect itself.
    if (!stream) co_return std::unexpected(ConnectError{std::move(stream).error()});
    co_return co_await Session::connect(std::move(*stream), std::move(config), std::move(check));
}

inline boost::asio::awaitable<core::Result<Session>> connect_to(std::uint16_t port,
                                                                std::shared_ptr<const ClientConfig> config,
                                                                HostKeyCheck check = accept_all()) {
    auto connected = co_await set_up(port, std::move(config), std::move(check));
    // Fields of ConnectError other than its error, such as dropped_by_server, are dropped here.
    if (!connected) co_return std::unexpected(std::move(connected).error().error);
    co_return std::move(*connected);
}

inline boost::asio::awaitable<core::Result<Session>> connect_and_login(std::uint16_t port,
                                                                       std::shared_ptr<const ClientConfig> config,
                                                                       const holvex::test::TestKey& key) {
    HOLVEX_CO_TRY(auto session, co_await connect_to(port, config));
    HOLVEX_CO_TRY(auto result,
                  co_await session.authenticate_publickey("root", "ssh-ed25519", key.public_blob(), key.signer()));
    // A completed attempt that is not a success becomes a plain failure, so callers only ever
    // receive a logged-in Session.
    if (result.outcome != AuthOutcome::success) co_return core::fail("publickey authentication failed");
    co_return session;
}

// sshd and key are constructed in declaration order before the body runs. A failed start throws
// with the start error, and the key's authorized_keys line is added once sshd is up.
struct Server {
    std::unique_ptr<holvex::test::SshdServer> sshd;
    holvex::test::TestKey key;
    explicit Server(holvex::test::SshdOptions options = {}) {
        auto started = holvex::test::SshdServer::start(std::move(options));
        if (!started) throw std::runtime_error(started.error().display());
        sshd = std::move(*started);
        sshd->authorize(key.authorized_keys_line());
    }
};

// Appends the legacy key exchanges and ssh-rsa after the default preferences rather than replacing
// them.
inline std::shared_ptr<ClientConfig> full_config() {
    auto config = std::make_shared<ClientConfig>();
    config->preferred.kex.push_back("diffie-hellman-group14-sha1");
    config->preferred.kex.push_back("diffie-hellman-group1-sha1");
    config->preferred.host_key.push_back("ssh-rsa");
    return config;
}

// Echoes every connection until the peer's EOF, then ends its own side.
class EchoServer {
public:
    // Port 0 lets the system choose a free loopback port, which port() reads back. The accept loop
    // is spawned at once but runs only while io does.
    explicit EchoServer(boost::asio::io_context& io) : acceptor_(io, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        boost::asio::co_spawn(io, accept_loop(), boost::asio::detached);
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    boost::asio::awaitable<void> accept_loop() {
        for (;;) {
            boost::system::error_code ec;
            auto socket = co_await acceptor_.async_accept(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
            // Any accept error ends the loop, and no further connections are echoed.
            if (ec) co_return;
            boost::asio::co_spawn(acceptor_.get_executor(), echo(std::move(socket)), boost::asio::detached);
        }
    }
    // Each read of up to 64 KiB is written back in full. A read error, EOF included, leaves the
    // loop and shuts down only the send side, which is how the peer sees the echo end. A write
    // error returns without that shutdown.
    static boost::asio::awaitable<void> echo(boost::asio::ip::tcp::socket socket) {
        std::vector<std::uint8_t> buf(64 * 1024);
        for (;;) {
            boost::system::error_code ec;
            auto n = co_await socket.async_read_some(boost::asio::buffer(buf),
                                                     boost::asio::redirect_error(boost::asio::use_awaitable, ec));
            if (ec) break;
            co_await boost::asio::async_write(socket, boost::asio::buffer(buf.data(), n),
                                              boost::asio::redirect_error(boost::asio::use_awaitable, ec));
            if (ec) co_return;
        }
        boost::system::error_code ignored;
        socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
    }
    boost::asio::ip::tcp::acceptor acceptor_;
};

// Produces repeatable pseudo-random bytes: one 32-bit linear congruential step per byte, keeping
// bits 16 to 23 of the state, starting from the fixed seed 12345.
inline Bytes pattern(std::size_t size) {
    Bytes data(size);
    std::uint32_t x = 12345;
    for (auto& b : data) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    return data;
}

// Runs detached, so it reports through references and a flag. EOF is sent only if the write
// succeeded.
inline boost::asio::awaitable<void> write_then_eof(core::ByteStream& stream, const Bytes& data, core::Status& written,
                                                   std::atomic<bool>& done) {
    written = co_await stream.write(data);
    if (written) written = co_await stream.shutdown_write();
    done = true;
}

// Writes `data` then EOF through the stream while reading everything back.
inline boost::asio::awaitable<core::Result<Bytes>> round_trip(core::ByteStream& stream, const Bytes& data) {
    // Writing runs as a separate coroutine, so the echo is read while data is still being sent
    // rather than only after all of it.
    auto ex = co_await boost::asio::this_coro::executor;
    core::Status written;
    std::atomic<bool> write_done = false;
    boost::asio::co_spawn(ex, write_then_eof(stream, data, written, write_done), boost::asio::detached);
    Bytes received;
    std::vector<std::uint8_t> buf(64 * 1024);
    for (;;) {
        HOLVEX_CO_TRY(auto n, co_await stream.read_some(buf));
        // A zero-byte read is taken as the echo's end of stream.
        if (n == 0) break;
        received.insert(received.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
    }
    boost::asio::steady_timer timer(ex);
    // The reader can finish before the writer sets its flag. The loop waits up to 1000 × 5 ms = 5
    // s so that `written` holds the write's outcome before it is checked.
    for (int i = 0; i < 1000 && !write_done; ++i) {
        timer.expires_after(std::chrono::milliseconds(5));
        co_await timer.async_wait(boost::asio::use_awaitable);
    }
    // A failed write fails the round trip even when every byte came back.
    if (!written) co_return core::fail(written.error());
    co_return received;
}

inline boost::asio::awaitable<core::Result<Bytes>> echo_through(Session& session, std::uint16_t echo_port,
                                                                const Bytes& data) {
    // Each call opens its own channel, so several transfers can share one session at once.
    HOLVEX_CO_TRY(auto channel, co_await session.open_direct_tcpip("127.0.0.1", echo_port, "127.0.0.1", 40000));
    co_return co_await round_trip(channel, data);
}

}  // namespace holvex::ssh::testing
