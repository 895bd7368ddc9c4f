// A server that sends what it likes: every case ends the connection attempt
// with an error value.

// g++ 12 reports coroutine frames of large coroutines as mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>

#include "ssh/ssh_test_util.hpp"

namespace asio = boost::asio;
using namespace holvex;
using namespace holvex::ssh;
using namespace holvex::ssh::testing;
using holvex::test::run_async;

namespace {

// Accepts one connection, sends `script`, ends its side and reads until the client goes.
asio::awaitable<void> serve_script(asio::ip::tcp::acceptor& acceptor, std::string script) {
    // Runs as a detached coroutine on each case's io_context and serves exactly one connection, so
    // each case needs its own acceptor.
    auto socket = co_await acceptor.async_accept(asio::use_awaitable);
    boost::system::error_code ec;
    // The error is redirected into ec rather than thrown, so a client that is already gone cannot
    // end the coroutine with an exception.
    co_await asio::async_write(socket, asio::buffer(script), asio::redirect_error(asio::use_awaitable, ec));
    // Closing only the sending half lets the client see end of stream right after the script while
    // the socket stays open. The read loop then keeps it open until the client's own read or close
    // ends it.
    socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    std::array<char, 4096> sink;
    while (!ec) co_await socket.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
}

// Frames an unencrypted SSH binary packet: a 4-byte big-endian length, one padding-length byte,
// the payload, then zero padding. Padding makes 5 + payload + padding a multiple of 8 and is never
// under 4. For the 5-byte payload below: 8 - 10 % 8 = 6, so length = 1 + 5 + 6 = 12. For 17 bytes:
// 8 - 22 % 8 = 2 is under 4 and becomes 10, so length = 28.
std::string plain_packet(std::string payload) {
    std::size_t padding = 8 - (5 + payload.size()) % 8;
    if (padding < 4) padding += 8;
    auto length = static_cast<std::uint32_t>(1 + payload.size() + padding);
    std::string out{char(length >> 24), char(length >> 16), char(length >> 8), char(length), char(padding)};
    return out + payload + std::string(padding, '\0');
}

// script holds the raw bytes the server sends. error is the exact text the client's error must
// display.
struct HostileCase {
    std::string name;
    std::string script;
    std::string error;
    // Whether the server ended the connection before the key exchange was
    // over without a protocol fault: the one failure worth another try.
    bool dropped = false;
};

}  // namespace

// Every case must fail set_up with its own message, and only the cases marked dropped may report
// that the server dropped the connection.
TEST(HostileServer, EveryMisbehaviourEndsTheAttemptWithAnError) {
    std::string many_lines;
    // 300 junk lines before the identification are meant to go past the client's limit on lines
    // before the server identification.
    for (int i = 0; i < 300; ++i) many_lines += "hello\r\n";
    const std::string ident = "SSH-2.0-Hostile\r\n";
    // The huge-packet length bytes are the 2147483640 named in the expected error. The first
    // payload byte of the data case is message 94.
    const HostileCase cases[] = {
        {"closes", ident, "connection closed by the server", true},
        {"closes before identification", "", "connection closed before the server identification", true},
        {"sheds load", "Exceeded MaxStartups\r\n", "connection closed before the server identification", true},
        {"chatty", many_lines + ident, "too many lines before the server identification"},
        {"endless line", std::string(5000, 'a'), "server identification line too long"},
        {"old protocol", "SSH-1.5-Old\r\n", "unsupported protocol version: SSH-1.5-Old"},
        {"huge packet", ident + std::string("\x7f\xff\xff\xf8\x04", 5), "invalid packet length 2147483640"},
        {"data before key exchange", ident + plain_packet(std::string("\x5e\0\0\0\0", 5)),
         "unexpected message 94 during the first key exchange"},
        {"truncated KEXINIT", ident + plain_packet(std::string("\x14", 1) + std::string(16, 'c')),
         "truncated message: needed 4 bytes, 0 left"},
    };
    // Each case gets a fresh io_context and acceptor, so no socket or pending work carries over
    // into the next case.
    for (auto& c : cases) {
        asio::io_context io;
        // Port 0 lets the system pick a free port, which is read back through local_endpoint().
        asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
        asio::co_spawn(io, serve_script(acceptor, c.script), asio::detached);
        auto session = run_async(io, set_up(acceptor.local_endpoint().port(), std::make_shared<ClientConfig>()),
                                 std::chrono::seconds(10));
        // ASSERT stops the whole test at the first case that connects, since session.error() would
        // have nothing to read.
        ASSERT_FALSE(session) << c.name;
        EXPECT_EQ(session.error().error.display(), c.error) << c.name;
        EXPECT_EQ(session.error().dropped_by_server, c.dropped) << c.name;
    }
}

// A server that resets at once, as a loaded one sheds a connection, may be
// tried again.
TEST(HostileServer, AResetBeforeTheKeyExchangeCountsAsDropped) {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    // The accept error is ignored. The handler only needs the accepted socket so it can reset it.
    acceptor.async_accept([](boost::system::error_code, asio::ip::tcp::socket s) {
        // A zero-second linger makes close() abort the connection with a reset instead of an
        // orderly end of stream.
        s.set_option(asio::socket_base::linger(true, 0));
        s.close();
    });
    auto session = run_async(io, set_up(acceptor.local_endpoint().port(), std::make_shared<ClientConfig>()),
                             std::chrono::seconds(10));
    ASSERT_FALSE(session);
    EXPECT_TRUE(session.error().dropped_by_server) << session.error().error.display();
}

// The server accepts and then never speaks again, so only the client's keepalive can end the
// attempt.
TEST(HostileServer, ASilentServerIsGivenUpAfterTheKeepaliveTime) {
    // Runs twice: once with no bytes at all, and once with only an identification line followed by
    // silence.
    for (std::string script : {"", "SSH-2.0-Silent\r\n"}) {
        asio::io_context io;
        asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
        // Keeping the socket alive for the rest of the iteration matters: if it were destroyed,
        // the client would see a close instead of silence.
        std::optional<asio::ip::tcp::socket> held;
        acceptor.async_accept([&](boost::system::error_code, asio::ip::tcp::socket s) {
            asio::write(s, asio::buffer(script));
            held.emplace(std::move(s));  // open, and silent from now on
        });
        auto config = std::make_shared<ClientConfig>();
        // With a 1-second interval and at most one keepalive, the test expects the client to give
        // up no sooner than 2 seconds after it starts.
        config->keepalive_interval = std::chrono::seconds(1);
        config->keepalive_max = 1;
        auto started = std::chrono::steady_clock::now();
        // Uses connect_to rather than set_up. Its error is displayed directly, not through an
        // error field.
        auto session = run_async(io, connect_to(acceptor.local_endpoint().port(), config), std::chrono::seconds(10));
        ASSERT_FALSE(session);
        EXPECT_EQ(session.error().display(), "keepalive timeout: the server did not answer");
        EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    }
}
