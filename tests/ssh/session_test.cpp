/*
 * Exercises the SSH client Session end to end against an OpenSSH sshd started for each test, and
 * in one test against the AsyncsshServer test server. It covers the handshake and negotiated
 * algorithms, public-key and password login, direct-tcpip channels to a loopback echo server,
 * rekeying by server limit, byte count and time, keepalives, multi-hop chains, error reporting,
 * cancellation and use from a thread pool. Most tests build a Server, an io_context and often an
 * EchoServer, connect through the helpers in ssh_test_util.hpp, and compare the bytes echoed back
 * with the bytes sent. Several read sshd's log to count events the client cannot observe, such as
 * NEWKEYS messages or keepalive requests.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <future>
#include <optional>
#include <thread>

#include "ssh/ssh_test_util.hpp"
#include "support/asyncssh_server_fixture.hpp"
#include "support/read_buffer_check.hpp"

namespace asio = boost::asio;
using namespace holvex;
using namespace holvex::ssh;
using namespace holvex::ssh::testing;
using holvex::test::run_async;
using holvex::test::SshdOptions;
using holvex::test::TestKey;

// Logs in with the ed25519 test key and checks what was negotiated with a default ClientConfig:
// the server's banner, the key exchange, and the client-to-server cipher. It also checks that sshd
// logged this client's identification string.
TEST(Session, ConnectsAndAuthenticatesWithPublicKey) {
    Server server(SshdOptions{.host_key_type = "ed25519"});
    asio::io_context io;
    auto config = std::make_shared<ClientConfig>();
    auto session = run_async(io, connect_and_login(server.sshd->port(), config, server.key));
    // The sshd log is streamed into the failure message so that a server-side reason shows up when
    // login fails.
    ASSERT_TRUE(session) << session.error().display() << "\n" << server.sshd->log();
    EXPECT_TRUE(session->server_identification().starts_with("SSH-2.0-OpenSSH"));
    EXPECT_EQ(session->algorithms().kex, "curve25519-sha256");
    EXPECT_EQ(session->algorithms().cipher_c2s, "chacha20-poly1305@openssh.com");
    EXPECT_NE(server.sshd->log().find("remote software version holvex"), std::string::npos) << server.sshd->log();
    // Servers ignore requests after success, so none is sent.
    auto again = run_async(io, session->authenticate_none("root"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->outcome, AuthOutcome::success);
}

// The round trip in the helpers shuts down the write side after sending. Success therefore also
// shows that the half-close reached the echo server and that its EOF came back over the same
// channel.
TEST(Session, DirectTcpipCarriesDataBothWaysWithHalfClose) {
    Server server(SshdOptions{.host_key_type = "ed25519"});
    asio::io_context io;
    EchoServer echo(io);
    auto session = run_async(io, connect_and_login(server.sshd->port(), std::make_shared<ClientConfig>(), server.key));
    ASSERT_TRUE(session) << session.error().display();
    // The extra 7 bytes keep the size off any power-of-two boundary, so the last piece of the
    // transfer is a partial one.
    auto data = pattern(5 * 1024 * 1024 + 7);
    auto back = run_async(io, echo_through(*session, echo.port(), data));
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_TRUE(*back == data);
}

namespace {

// Each search restarts one byte after the previous match, so overlapping matches count as well.
// For example, "aaa" in "aaaa" is found at 0 and at 1, giving 2.
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
}

// The options are taken by value, so forcing the ed25519 host key does not touch the caller's
// copy. The function echoes `size` bytes through one channel and then reads the NEWKEYS count from
// sshd's log.
void transfer_with_rekeys(SshdOptions options, std::shared_ptr<ClientConfig> config, std::size_t size) {
    options.host_key_type = "ed25519";
    Server server(options);
    asio::io_context io;
    EchoServer echo(io);
    auto session = run_async(io, connect_and_login(server.sshd->port(), config, server.key));
    ASSERT_TRUE(session) << session.error().display();
    auto data = pattern(size);
    auto back = run_async(io, echo_through(*session, echo.port(), data));
    ASSERT_TRUE(back) << back.error().display() << "\n" << server.sshd->log();
    EXPECT_TRUE(*back == data);
    // The rekeys have to complete without ending the session, not merely let the echo finish.
    EXPECT_FALSE(session->is_closed());
    // The first exchange and at least two rekeys during the transfer.
    EXPECT_GE(count(server.sshd->log(), "SSH2_MSG_NEWKEYS received"), 3u) << server.sshd->log();
}

}  // namespace

TEST(Session, RekeysWhenTheServerAsksInTheMiddleOfATransfer) {
    // A server limit of 256K against about 3 MiB in each direction is crossed about a dozen times
    // during one transfer.
    transfer_with_rekeys(SshdOptions{.rekey_limit = "256K"}, std::make_shared<ClientConfig>(), 3 * 1024 * 1024 + 11);
}

TEST(Session, RekeysAfterOurOwnByteLimits) {
    // Runs once with a limit on bytes sent and once with a limit on bytes received, so each
    // counter on its own must trigger the client's rekey. sshd keeps its default SshdOptions here.
    for (bool sent : {true, false}) {
        auto config = std::make_shared<ClientConfig>();
        (sent ? config->rekey_after_bytes_sent : config->rekey_after_bytes_received) = 256 * 1024;
        // 8 MiB through a 256 KiB limit crosses it about 32 times in the limited direction.
        transfer_with_rekeys(SshdOptions{}, config, 8 * 1024 * 1024 + 11);
    }
}

namespace {

// Runs an idle authenticated session for `idle` and returns the server's log.
std::string idle_session_log(std::shared_ptr<ClientConfig> config, std::chrono::milliseconds idle) {
    Server server(SshdOptions{.host_key_type = "ed25519"});
    asio::io_context io;
    auto session = run_async(io, connect_and_login(server.sshd->port(), config, server.key));
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
    // void. The failure is recorded and an empty log is returned instead.
    EXPECT_TRUE(session) << session.error().display();
    if (!session) return {};
    // The io_context may have stopped after run_async, and a stopped io_context runs no handlers
    // until restart. run_for then gives the session's timers `idle` time to fire.
    io.restart();
    io.run_for(idle);
    // gtest evaluates the streamed message only when the check fails, so close_reason() is read
    // only for a closed session.
    EXPECT_FALSE(session->is_closed()) << session->close_reason()->display();
    return server.sshd->log();
}

}  // namespace

// A 1 s time limit over 2.5 s of idling leaves room for at least one rekey started by the client,
// with no channel traffic at all.
TEST(Session, RekeysAfterTime) {
    auto config = std::make_shared<ClientConfig>();
    config->rekey_after_time = std::chrono::seconds(1);
    auto log = idle_session_log(config, std::chrono::milliseconds(2500));
    EXPECT_GE(count(log, "SSH2_MSG_NEWKEYS received"), 2u) << log;  // the first exchange and a rekey
}

// Over 3.3 s of silence at a 1 s interval, sshd must log at least two keepalive requests with
// want_reply set. The is_closed check inside idle_session_log then shows that each one was
// answered.
TEST(Session, SendsKeepalivesWhenTheServerIsSilentAndKeepsTheSessionWhenAnswered) {
    auto config = std::make_shared<ClientConfig>();
    config->keepalive_interval = std::chrono::seconds(1);
    config->keepalive_max = 1;  // a single unanswered keepalive would close the session
    auto log = idle_session_log(config, std::chrono::milliseconds(3300));
    EXPECT_GE(count(log, "rtype keepalive@openssh.com want_reply 1"), 2u) << log;
}

// Builds three sessions to the same sshd. Each later session runs its handshake and login over a
// direct-tcpip channel of the previous one, so the echoed data passes through three nested
// sessions.
TEST(Session, ThreeHopChainThroughDirectTcpip) {
    Server server(SshdOptions{.host_key_type = "ed25519"});
    asio::io_context io;
    EchoServer echo(io);
    auto config = std::make_shared<ClientConfig>();
    auto key = std::make_shared<TestKey>(server.key);
    auto chain = [&]() -> asio::awaitable<core::Result<Session>> {
        HOLVEX_CO_TRY(auto first, co_await connect_and_login(server.sshd->port(), config, *key));
        Session previous = std::move(first);
        for (int hop = 0; hop < 2; ++hop) {
            HOLVEX_CO_TRY(auto channel, co_await previous.open_direct_tcpip("127.0.0.1", server.sshd->port(),
                                                                            "127.0.0.1", server.sshd->port()));
            // The channel is given to Session::connect as its transport stream, in the place of
            // the TcpStream that tcp_connect makes for the first hop.
            auto connected =
                co_await Session::connect(std::make_unique<Channel>(std::move(channel)), config, accept_all());
            // connect reports a ConnectError; only its inner error is kept, so that the value fits
            // the lambda's Result type.
            if (!connected) co_return std::unexpected(std::move(connected).error().error);
            Session next = std::move(*connected);
            HOLVEX_CO_TRY(auto auth, co_await next.authenticate_publickey("root", "ssh-ed25519", key->public_blob(),
                                                                          key->signer()));
            if (auth.outcome != AuthOutcome::success) co_return core::fail("hop authentication failed");
            previous = std::move(next);
        }
        co_return previous;
    };
    auto last = run_async(io, chain());
    ASSERT_TRUE(last) << last.error().display() << "\n" << server.sshd->log();
    auto data = pattern(1024 * 1024 + 1);
    auto back = run_async(io, echo_through(*last, echo.port(), data));
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_TRUE(*back == data);
    // One client identification per hop, all of them logged by the same sshd.
    EXPECT_EQ(count(server.sshd->log(), "remote software version holvex"), 3u);
}

// The host key callback sees the offered key's type. Its failing Status must come back as the
// handshake error with the same text.
TEST(Session, RefusedHostKeyEndsTheHandshakeWithTheCallersError) {
    Server server(SshdOptions{.host_key_type = "ed25519"});
    asio::io_context io;
    std::string seen_type;
    HostKeyCheck refuse = [&](const HostKey& key) -> asio::awaitable<core::Status> {
        seen_type = key.type;
        co_return core::fail("host key for 127.0.0.1 (ssh-ed25519) does not match");
    };
    auto session = run_async(io, set_up(server.sshd->port(), std::make_shared<ClientConfig>(), refuse));
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().error.display(), "host key for 127.0.0.1 (ssh-ed25519) does not match");
    // Our refusal, not the server's load: nothing to try again.
    EXPECT_FALSE(session.error().dropped_by_server);
    EXPECT_EQ(seen_type, "ssh-ed25519");
}

// The server offers only the group1 key exchange, which the default client lists leave out, so
// negotiation must fail with the message checked below. full_config in the helpers is the
// configuration that adds it.
TEST(Session, DefaultListsCannotReachALegacyOnlyServer) {
    Server server(SshdOptions{.kex_algorithms = "diffie-hellman-group1-sha1", .host_key_type = "ed25519"});
    asio::io_context io;
    auto session = run_async(io, set_up(server.sshd->port(), std::make_shared<ClientConfig>()));
    ASSERT_FALSE(session);
    EXPECT_TRUE(session.error().error.display().starts_with("no matching key exchange method found"))
        << session.error().error.display();
    EXPECT_FALSE(session.error().dropped_by_server);
}

// Both the "none" attempt and the wrong password must fail with the server's remaining methods,
// PASSWORD and PUBLICKEY, and without partial success.
TEST(Session, FailedAuthenticationReportsTheServersMethods) {
    Server server(SshdOptions{.host_key_type = "ed25519"});
    asio::io_context io;
    auto attempt = [&]() -> asio::awaitable<core::Result<std::pair<AuthResult, AuthResult>>> {
        HOLVEX_CO_TRY(auto session, co_await connect_to(server.sshd->port(), std::make_shared<ClientConfig>()));
        HOLVEX_CO_TRY(auto none, co_await session.authenticate_none("root"));
        // root may not log in with a password here
        HOLVEX_CO_TRY(auto password, co_await session.authenticate_password("root", "wrong"));
        co_return std::pair{none, password};
    };
    auto results = run_async(io, attempt());
    ASSERT_TRUE(results) << results.error().display();
    for (auto& result : {results->first, results->second}) {
        EXPECT_EQ(result.outcome, AuthOutcome::failure);
        EXPECT_EQ(result.methods.to_string(), "MethodSet(PASSWORD | PUBLICKEY)");
        EXPECT_FALSE(result.partial_success);
    }
}

TEST(Session, RefusedChannelCarriesTheServersReason) {
    Server server(SshdOptions{.host_key_type = "ed25519"});
    asio::io_context io;
    // Binds an ephemeral loopback port and closes it at once, leaving a port number with nothing
    // listening, so sshd's connection for the channel is refused.
    asio::ip::tcp::acceptor closed(io, {asio::ip::make_address("127.0.0.1"), 0});
    const auto port = closed.local_endpoint().port();
    closed.close();
    auto attempt = [&]() -> asio::awaitable<core::Result<Session>> {
        HOLVEX_CO_TRY(auto session,
                      co_await connect_and_login(server.sshd->port(), std::make_shared<ClientConfig>(), server.key));
        auto channel = co_await session.open_direct_tcpip("127.0.0.1", port, "127.0.0.1", 1);
        // A successful open is turned into a failure, so the outer ASSERT_FALSE passes only when
        // the open was refused, and only then is the error text compared.
        if (channel) co_return core::fail("channel opened");
        co_return core::fail(channel.error());
    };
    auto result = run_async(io, attempt());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "channel open failed: Connection refused (reason 2)");
}

// Freezes sshd's per-connection processes with SIGSTOP so that keepalives go unanswered. With a 1
// s interval and keepalive_max 2 the session must close; the loop polls for up to 60 × 100 ms = 6
// s.
TEST(Session, ClosesAfterUnansweredKeepalives) {
    Server server(SshdOptions{.host_key_type = "ed25519"});
    asio::io_context io;
    auto config = std::make_shared<ClientConfig>();
    config->keepalive_interval = std::chrono::seconds(1);
    config->keepalive_max = 2;
    auto session = run_async(io, connect_and_login(server.sshd->port(), config, server.key));
    ASSERT_TRUE(session) << session.error().display();
    auto pids = server.sshd->connection_pids();
    ASSERT_FALSE(pids.empty());
    for (auto pid : pids) ::kill(pid, SIGSTOP);
    io.restart();
    for (int i = 0; i < 60 && !session->is_closed(); ++i) io.run_for(std::chrono::milliseconds(100));
    // The processes are resumed before any assertion, so a failing ASSERT cannot leave them
    // stopped.
    for (auto pid : pids) ::kill(pid, SIGCONT);
    ASSERT_TRUE(session->is_closed());
    EXPECT_EQ(session->close_reason()->display(), "keepalive timeout: the server did not answer");
}

// Four threads run one io_context, which a work guard keeps from running out of work. A coroutine
// then starts eight echo transfers on a single session. Each future is polled with a 5 ms timer
// instead of calling get() at once, so the coroutine never blocks the pool thread it runs on. All
// eight must come back intact.
TEST(Session, ChannelsOfOneSessionRunConcurrentlyOnAThreadPool) {
    Server server(SshdOptions{.host_key_type = "ed25519"});
    asio::io_context io;
    EchoServer echo(io);
    auto work = asio::make_work_guard(io);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run(); });
    auto config = std::make_shared<ClientConfig>();
    auto key = std::make_shared<TestKey>(server.key);
    auto data = pattern(2 * 1024 * 1024 + 5);
    auto job = [&]() -> asio::awaitable<core::Result<int>> {
        HOLVEX_CO_TRY(auto session, co_await connect_and_login(server.sshd->port(), config, *key));
        // Eight transfers at once through one session.
        std::vector<std::future<core::Result<Bytes>>> transfers;
        for (int i = 0; i < 8; ++i)
            transfers.push_back(asio::co_spawn(io, echo_through(session, echo.port(), data), asio::use_future));
        int intact = 0;
        for (auto& t : transfers) {
            auto steady = asio::steady_timer(io);
            while (t.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
                steady.expires_after(std::chrono::milliseconds(5));
                co_await steady.async_wait(asio::use_awaitable);
            }
            auto back = t.get();
            if (!back) co_return core::fail(back.error());
            // The bool comparison adds 0 or 1 to the count.
            intact += *back == data;
        }
        co_return intact;
    };
    auto result = asio::co_spawn(io, job(), asio::use_future);
    // The test thread waits at most 60 s for the whole job.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto intact = result.get();
    // Dropping the guard and stopping the io_context lets io.run() return in every thread, so the
    // joins can finish.
    work.reset();
    io.stop();
    for (auto& t : threads) t.join();
    ASSERT_TRUE(intact) << intact.error().display();
    EXPECT_EQ(*intact, 8);
}

// MaxAuthTries 1 makes sshd disconnect after the single wrong password. The client must report
// session_closed as the attempt's outcome rather than an error, and must keep sshd's disconnect
// reason as the close reason.
TEST(Session, ServerDisconnectBeforeTheAnswerIsReportedWithItsReason) {
    Server server(SshdOptions{.host_key_type = "ed25519", .extra_config = {"MaxAuthTries 1"}});
    asio::io_context io;
    auto attempt = [&]() -> asio::awaitable<core::Result<std::pair<AuthResult, Session>>> {
        HOLVEX_CO_TRY(auto session, co_await connect_to(server.sshd->port(), std::make_shared<ClientConfig>()));
        HOLVEX_CO_TRY(auto password, co_await session.authenticate_password("root", "wrong"));
        co_return std::pair{password, session};
    };
    auto result = run_async(io, attempt());
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->first.outcome, AuthOutcome::session_closed);
    ASSERT_TRUE(result->second.is_closed());
    EXPECT_TRUE(result->second.close_reason()->display().starts_with(
        "disconnected by the server: Too many authentication failures"))
        << result->second.close_reason()->display();
}

// A session with sshd, logged in, and a channel of it to an echo server.
class EchoChannel : public ::testing::Test {
protected:
    // An ASSERT failure inside SetUp keeps the test body from running. session and channel are
    // optionals because they exist only once the opening coroutine has finished.
    void SetUp() override {
        auto opening = [this]() -> asio::awaitable<core::Result<std::pair<Session, Channel>>> {
            HOLVEX_CO_TRY(
                auto s, co_await connect_and_login(server.sshd->port(), std::make_shared<ClientConfig>(), server.key));
            HOLVEX_CO_TRY(auto c, co_await s.open_direct_tcpip("127.0.0.1", echo.port(), "127.0.0.1", 1));
            co_return std::pair{std::move(s), std::move(c)};
        };
        auto opened = run_async(io, opening());
        ASSERT_TRUE(opened) << opened.error().display();
        session.emplace(std::move(opened->first));
        channel.emplace(std::move(opened->second));
    }

    Server server{SshdOptions{.host_key_type = "ed25519"}};
    // Members are constructed in declaration order, so io exists before echo binds to it, and echo
    // is destroyed before io.
    asio::io_context io;
    EchoServer echo{io};
    std::optional<Session> session;
    std::optional<Channel> channel;
};

// Nothing is written to the channel, so the read waits. It must still be pending after 100 ms,
// must end within about a second of a terminal cancellation, and afterwards a new channel on the
// same session must still echo 100000 bytes.
TEST_F(EchoChannel, AbortingAWaitingReaderLeavesTheSessionInService) {
    // A reader waiting for data that never comes, aborted like a task is.
    asio::cancellation_signal abort;
    bool ended = false;
    std::vector<std::uint8_t> buf(16);
    asio::co_spawn(io, channel->read_some(buf),
                   asio::bind_cancellation_slot(abort.slot(),
                                                [&](std::exception_ptr, core::Result<std::size_t>) { ended = true; }));
    io.restart();
    io.run_for(std::chrono::milliseconds(100));
    ASSERT_FALSE(ended);
    abort.emit(asio::cancellation_type::terminal);
    // Polls in 10 ms slices, for up to 100 of them.
    for (int i = 0; i < 100 && !ended; ++i) io.run_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(ended);

    auto data = pattern(100000);
    auto back = run_async(io, echo_through(*session, echo.port(), data));
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_TRUE(*back == data);
}

// The helper's result must hold the echoed text "ping" and a releases_before_it_came count of at
// least one.
TEST_F(EchoChannel, AWaitingReadHoldsNoBuffer) {
    auto read = run_async(io, test::read_echo_after_release(*channel));
    ASSERT_TRUE(read) << read.error().debug();
    EXPECT_EQ(read->echoed, "ping");
    EXPECT_GE(read->releases_before_it_came, 1);
}

// The test server refuses channels only after a 300 ms delay. A 50 ms timer races an open using
// the || operator, and the timer must win, which drops the open while the refusal is still
// pending. Afterwards the session must survive that late refusal and report the server's refusal
// for the next open.
TEST(Session, AnAnswerForADroppedOpenerLeavesTheSessionInService) {
    test::AsyncsshServerOptions options;
    options.refuse_channels = true;
    options.channel_delay = std::chrono::milliseconds(300);
    test::AsyncsshServer server(options);
    asio::io_context io;
    auto login = [&]() -> asio::awaitable<core::Result<Session>> {
        HOLVEX_CO_TRY(auto session, co_await connect_to(server.port(), std::make_shared<ClientConfig>()));
        HOLVEX_CO_TRY(auto auth, co_await session.authenticate_password(server.user(), server.password()));
        if (auth.outcome != AuthOutcome::success) co_return core::fail("password authentication failed");
        co_return session;
    };
    auto session = run_async(io, login());
    ASSERT_TRUE(session) << session.error().display();

    // The opener is dropped while the server still thinks, as when the
    // forward it belongs to ends; the refusal then finds no one waiting.
    auto drop_opener = [&]() -> asio::awaitable<bool> {
        using namespace asio::experimental::awaitable_operators;
        asio::steady_timer give_up(co_await asio::this_coro::executor, std::chrono::milliseconds(50));
        auto opening = session->open_direct_tcpip("127.0.0.1", 1, "127.0.0.1", 1);
        auto waiting = give_up.async_wait(asio::use_awaitable);
        auto first = co_await (std::move(opening) || std::move(waiting));
        // Index 1 of the variant returned by || is the timer's alternative, so true means the open
        // was abandoned.
        co_return first.index() == 1;
    };
    ASSERT_EQ(run_async(io, drop_opener()), true);
    io.restart();
    // 600 ms is twice the server's 300 ms delay, enough for the late refusal to arrive while the
    // io_context runs.
    io.run_for(std::chrono::milliseconds(600));
    ASSERT_FALSE(session->is_closed()) << session->close_reason()->display();

    auto next = run_async(io, session->open_direct_tcpip("127.0.0.1", 1, "127.0.0.1", 1));
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error().display(), "channel open failed: channel refused by test server (reason 1)");
}
