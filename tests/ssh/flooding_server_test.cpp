// An authenticated session with a server that floods it: the client keeps
// nothing it does not need, and what it must queue is bounded by ending the
// session with a clear error.

// g++ 12 reports coroutine frames of large coroutines as mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>

#include "ssh/ssh_test_util.hpp"
#include "support/asyncssh_server_fixture.hpp"
#include "support/heap_usage.hpp"

namespace asio = boost::asio;
using namespace holvex;
using namespace holvex::ssh;
using namespace holvex::ssh::testing;
using holvex::test::run_async;
using namespace std::chrono_literals;

namespace {

test::AsyncsshServerOptions flooding(std::string flood) {
    test::AsyncsshServerOptions options;
    options.flood = std::move(flood);
    return options;
}

asio::awaitable<core::Result<Session>> login(const test::AsyncsshServer& server) {
    // Small limits, so that a flood reaches them soon: the queue's, and the
    // socket's send buffer, which would otherwise grow to megabytes first
    // (the server's receive buffer is small too).
    auto config = std::make_shared<ClientConfig>();
    config->reply_queue_limit = 64 * 1024;
    asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
    socket.open(asio::ip::tcp::v4());
    socket.set_option(asio::socket_base::send_buffer_size(16 * 1024));
    boost::system::error_code ec;
    co_await socket.async_connect({asio::ip::make_address("127.0.0.1"), server.port()},
                                  asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return core::fail(ec.message());
    auto connected = co_await Session::connect(std::make_unique<core::TcpStream>(std::move(socket)), std::move(config),
                                               accept_all());
    if (!connected) co_return std::unexpected(std::move(connected).error().error);
    Session session = std::move(*connected);
    HOLVEX_CO_TRY(auto result, co_await session.authenticate_password(server.user(), server.password()));
    if (result.outcome != AuthOutcome::success) co_return core::fail("the password was refused");
    co_return session;
}

// Holds `channel` (when the flood needs one) until the session has ended, at
// most a minute; whether it has.
asio::awaitable<bool> until_closed(const Session& session, [[maybe_unused]] Channel channel) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (int polls = 0; polls < 6000 && !session.is_closed(); ++polls) {
        timer.expires_after(10ms);
        co_await timer.async_wait(asio::use_awaitable);
    }
    co_return session.is_closed();
}

}  // namespace

TEST(FloodingServer, BannersAfterAuthenticationAreNotKept) {
    test::AsyncsshServer server(flooding("banners"));
    asio::io_context io;
    auto session = run_async(io, login(server));
    ASSERT_TRUE(session) << session.error().debug();
    const auto before = test::heap_in_use();
    ASSERT_TRUE(run_async(io, until_closed(*session, Channel()), 70s));
    // About 64 MiB of banners went by.
    EXPECT_EQ(session->close_reason()->display(), "disconnected by the server: 4200 banners sent (reason 11)");
    EXPECT_LT(test::heap_in_use() - before, 8 << 20);
}

TEST(FloodingServer, RequestsWhoseRepliesAreNotReadEndTheSession) {
    for (std::string flood : {"global-requests", "channel-requests"}) {
        test::AsyncsshServer server(flooding(flood));
        asio::io_context io;
        auto session = run_async(io, login(server));
        ASSERT_TRUE(session) << session.error().debug();
        Channel channel;
        if (flood == "channel-requests") {
            auto opened = run_async(io, session->open_direct_tcpip("127.0.0.1", 9, "127.0.0.1", 9));
            ASSERT_TRUE(opened) << opened.error().debug();
            channel = std::move(*opened);
        }
        ASSERT_TRUE(run_async(io, until_closed(*session, std::move(channel)), 70s)) << flood;
        EXPECT_EQ(session->close_reason()->display(), "the server does not read the replies to its requests") << flood;
    }
}
