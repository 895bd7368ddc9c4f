#include "forward/listener.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <optional>

namespace asio = boost::asio;
using asio::ip::tcp;
using holvex_desktop::forward::ForwardError;
using holvex_desktop::forward::listener::bind_listener;

namespace {

using BindResult = std::expected<tcp::acceptor, ForwardError>;

BindResult bind(asio::io_context& io, std::string host, std::uint16_t port) {
    std::optional<BindResult> result;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { result.emplace(co_await bind_listener(host, port)); }, asio::detached);
    io.restart();
    io.run();
    return std::move(*result);
}

}  // namespace

TEST(Listener, BindsLoopbackOnlyAndPortZeroPicksAPort) {
    asio::io_context io;
    auto listener = bind(io, "127.0.0.1", 0);
    ASSERT_TRUE(listener) << listener.error().display();
    EXPECT_EQ(listener->local_endpoint().address().to_string(), "127.0.0.1");
    EXPECT_NE(listener->local_endpoint().port(), 0);
}

TEST(Listener, AddressInUseKeepsTheHostTextAsWritten) {
    asio::io_context io;
    auto first = bind(io, "127.0.0.1", 0);
    ASSERT_TRUE(first);
    const auto port = first->local_endpoint().port();
    for (const char* host : {"127.0.0.1", "localhost"}) {
        auto second = bind(io, host, port);
        ASSERT_FALSE(second) << host;
        EXPECT_EQ(second.error().kind(), ForwardError::Kind::ListenerAddressInUse);
        EXPECT_EQ(second.error().title(), "Port already in use");
        EXPECT_EQ(second.error().display(),
                  "address already in use: " + std::string(host) + ":" + std::to_string(port));
    }
}

TEST(Listener, OtherFailuresAreListenerErrors) {
    asio::io_context io;
    for (const char* host : {"no-such-host.invalid", "", "10.255.255.1.5"}) {
        auto result = bind(io, host, 0);
        ASSERT_FALSE(result) << host;
        EXPECT_EQ(result.error().kind(), ForwardError::Kind::Listener) << host;
        EXPECT_TRUE(result.error().display().starts_with("failed to start listener: ")) << result.error().display();
    }
}

TEST(Listener, ClosingTheListenerFreesThePort) {
    asio::io_context io;
    std::uint16_t port = 0;
    {
        auto listener = bind(io, "127.0.0.1", 0);
        ASSERT_TRUE(listener);
        port = listener->local_endpoint().port();
    }
    tcp::socket client(io);
    boost::system::error_code ec;
    client.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    EXPECT_EQ(ec, asio::error::connection_refused);
    EXPECT_TRUE(bind(io, "127.0.0.1", port));
}
