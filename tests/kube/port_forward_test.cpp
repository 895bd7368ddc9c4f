// g++ 12 reports the frames of large coroutines as mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "kube/port_forward.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/json.hpp>

#include "kube/kubeconfig.hpp"
#include "support/async_run.hpp"
#include "support/kube_api_server.hpp"
#include "support/kube_fixture.hpp"
#include "support/read_buffer_check.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace holvex::kube {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using test::KubeApiServer;
using test::Permission;
using test::Resource;
using test::TempDir;
using test::kube_support::config_from;
using test::kube_support::EchoServer;

// Reinterprets the text's characters as bytes without copying, so the view is valid only while the
// string lives; exchange passes its by-value send, which stays in the coroutine frame across the
// write.
core::ByteView bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// What one port-forward gave: the bytes read until its end (or `want`
// bytes), and how it ended.
struct Exchange {
    // Bytes in arrival order; each read is appended whole, so this can run past the wanted count
    // by part of the last read.
    std::string received;
    // Stays a default, successful Status when the stream ends with a zero-byte read or the wanted
    // count is reached; holds the read error otherwise.
    core::Status outcome;
};

// Failing to open the forward or to write comes back as the Result's error, while a failing read
// is kept in Exchange::outcome next to the bytes read before it, so tests can tell a refused open
// from a stream that ends in error. Parameters are taken by value so they outlive the suspensions.
asio::awaitable<core::Result<Exchange>> exchange(Client client, std::string pod, std::uint16_t port, std::string send,
                                                 std::size_t want) {
    HOLVEX_CO_TRY(auto forward, co_await PortForward::open(client, "team", pod, port));
    // An empty send writes nothing, for tests that only wait on what the pod side reports.
    if (!send.empty()) HOLVEX_CO_TRY_VOID(co_await forward.write(bytes_of(send)));
    Exchange out{"", {}};
    std::array<std::uint8_t, 4096> buffer;
    // With want set to SIZE_MAX only a zero-byte read or an error ends the loop.
    while (out.received.size() < want) {
        auto n = co_await forward.read_some(buffer);
        if (!n) {
            out.outcome = std::unexpected(std::move(n).error());
            break;
        }
        // A zero-byte read is the end of the stream and leaves outcome successful.
        if (*n == 0) break;
        out.received.append(reinterpret_cast<const char*>(buffer.data()), *n);
    }
    co_return out;
}

// A minimal pod in namespace team with one container named main, the shape the fake server is
// given for each forward target.
json::object pod(const char* name) {
    return json::object{{"metadata", json::object{{"name", name}, {"namespace", "team"}}},
                        {"spec", json::object{{"containers", json::array{json::object{{"name", "main"}}}}}}};
}

class PortForwardTest : public ::testing::Test {
protected:
    // web-1:8080 reaches echo and web-2:9000 reaches closing_echo; lonely gets no backend, so
    // forwards to it fail on the pod side. reader-token may only list pods in team.
    void SetUp() override {
        server.put(Resource::pods, pod("web-1"));
        server.put(Resource::pods, pod("web-2"));
        server.put(Resource::pods, pod("lonely"));
        server.set_pod_backend("team", "web-1", 8080, echo.port());
        server.set_pod_backend("team", "web-2", 9000, closing_echo.port());
        server.add_token_user("admin-token", "admin");
        server.add_token_user("reader-token", "reader", {Permission{"list", Resource::pods, "team"}});
    }

    core::Result<Exchange> forward(const std::string& token, std::string pod, std::uint16_t port, std::string send,
                                   std::size_t want) {
        // Each call reads a fresh kubeconfig for the given token, so one fixture can act as
        // different users.
        const auto config = config_from(server.kubeconfig_for_token(token));
        // Two threads: a port-forward may be used from any thread, so its
        // completions must not rely on landing on the caller's.
        return test::run_coroutine(
            [&]() -> asio::awaitable<core::Result<Exchange>> {
                // The client is created on the coroutine's own executor, so its I/O runs on the
                // threads run_coroutine provides.
                auto client = Client::create(co_await asio::this_coro::executor, config);
                if (!client) co_return core::fail(client.error());
                co_return co_await exchange(*client, pod, port, send, want);
            },
            std::chrono::seconds(30), 2);
    }

    // Declared before server, so both echo servers exist when SetUp reads their ports and are
    // destroyed only after server.
    EchoServer echo;
    EchoServer closing_echo{true};
    KubeApiServer server;
};

TEST_F(PortForwardTest, BytesFlowBothWays) {
    // 100000 bytes take many 4096-byte reads; want equal to the size stops the loop as soon as the
    // whole echo is back instead of waiting for an end.
    const std::string big(100000, 'x');
    const auto result = forward("admin-token", "web-1", 8080, big, big.size());
    ASSERT_TRUE(result) << result.error().debug();
    EXPECT_EQ(result->received, big);
}

// Frames cut small with pings between messages, and the same in the clear:
// the bytes arrive whole and our pongs keep the server reading.
TEST(PortForwardFraming, ServerFramingAndPlainConnectionsCarryTheBytes) {
    // One case cuts frames small with pings between messages over TLS; the other is a plain
    // connection without either.
    const KubeApiServer::Options cases[] = {{.tls = true, .fragment_and_ping = true},
                                            {.tls = false, .fragment_and_ping = false}};
    for (const auto& options : cases) {
        SCOPED_TRACE(testing::Message() << "tls " << options.tls << ", fragments " << options.fragment_and_ping);
        // A new echo and server for each case, because the options are fixed when the server is
        // built.
        EchoServer echo;
        KubeApiServer server(options);
        server.put(Resource::pods, pod("web-1"));
        server.set_pod_backend("team", "web-1", 8080, echo.port());
        server.add_token_user("admin-token", "admin");
        const auto config = config_from(server.kubeconfig_for_token("admin-token"));
        std::string big(300000, 'x');
        // Every seventh byte becomes a letter cycling through the alphabet (i=0 'a', i=7 'h', i=14
        // 'o'), so bytes that come back out of order or go missing no longer match.
        for (std::size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
        const auto result = test::run_coroutine(
            [&]() -> asio::awaitable<core::Result<Exchange>> {
                auto client = Client::create(co_await asio::this_coro::executor, config);
                if (!client) co_return core::fail(client.error());
                co_return co_await exchange(*client, "web-1", 8080, big, big.size());
            },
            std::chrono::seconds(30), 2);
        ASSERT_TRUE(result) << result.error().debug();
        // Compared with == rather than EXPECT_EQ so a failure prints only the received size, not
        // 300000 bytes of each side.
        EXPECT_TRUE(result->received == big) << result->received.size() << " bytes came back";
    }
}

TEST_F(PortForwardTest, AWaitingReadHoldsNoBuffer) {
    const auto config = config_from(server.kubeconfig_for_token("admin-token"));
    const auto read = test::run_coroutine(
        [&]() -> asio::awaitable<core::Result<test::EchoedRead>> {
            auto client = Client::create(co_await asio::this_coro::executor, config);
            if (!client) co_return core::fail(client.error());
            // A failed open returns before the helper runs; the helper is given only an open
            // forward.
            HOLVEX_CO_TRY(auto forward, co_await PortForward::open(*client, "team", "web-1", 8080));
            co_return co_await test::read_echo_after_release(forward);
        },
        std::chrono::seconds(30), 2);
    ASSERT_TRUE(read) << read.error().debug();
    EXPECT_EQ(read->echoed, "ping");
    EXPECT_GE(read->releases_before_it_came, 1);
}

TEST_F(PortForwardTest, EndOfThePodSideEndsTheStream) {
    // SIZE_MAX means only the stream's end stops reading; a successful outcome shows the pod side
    // closing is read as a clean zero-byte end, not an error.
    const auto result = forward("admin-token", "web-2", 9000, "ping", SIZE_MAX);
    ASSERT_TRUE(result) << result.error().debug();
    EXPECT_EQ(result->received, "ping");
    EXPECT_TRUE(result->outcome) << result->outcome.error().debug();
}

TEST_F(PortForwardTest, ErrorChannelIsTheOutcome) {
    // Opening succeeds since lonely exists, but with no backend the server reports the refused
    // connection, which arrives as the read outcome with no data.
    const auto result = forward("admin-token", "lonely", 8080, "", SIZE_MAX);
    ASSERT_TRUE(result) << result.error().debug();
    EXPECT_EQ(result->received, "");
    ASSERT_FALSE(result->outcome);
    EXPECT_EQ(result->outcome.error().message(), "error forwarding port 8080 to pod lonely: Connection refused");
}

TEST_F(PortForwardTest, AFloodOfErrorTextIsCutShort) {
    auto repeated = [](std::string_view piece, std::size_t times) {
        std::string out;
        for (std::size_t i = 0; i < times; ++i) out += piece;
        return out;
    };
    struct Case {
        std::string message;  // sent 256 times: 16 MiB
        std::string kept;
    };
    // "€" has three bytes: the cut falls back to the end of the last whole one.
    const Case cases[] = {
        {std::string(65536, 'e'), std::string(4096, 'e')},
        {repeated("€", 21846), repeated("€", 1365)},
    };
    // 65536 'e' sent 256 times is 16 MiB, of which the first 4096 bytes are kept; 21846 "€" are
    // 65538 bytes, and since 4096 = 3 × 1365 + 1 the cut keeps 1365 whole signs, 4095 bytes.
    for (const auto& c : cases) {
        // Each message is sent 256 times on lonely's port 8080.
        server.set_pod_error("team", "lonely", 8080, c.message, 256);
        const auto result = forward("admin-token", "lonely", 8080, "", SIZE_MAX);
        ASSERT_TRUE(result) << result.error().debug();
        ASSERT_FALSE(result->outcome);
        // The kept text is followed by the marker " (cut short)".
        EXPECT_EQ(result->outcome.error().message(), c.kept + " (cut short)");
    }
}

TEST_F(PortForwardTest, TheUpgradeHasATimeLimitTheOpenStreamNone) {
    using namespace std::chrono_literals;
    // 200 ms for each of connect, TLS handshake and upgrade; the second half shows none of them
    // applies once the stream is open.
    const ClientOptions short_limits{
        .connect_timeout = 200ms, .tls_handshake_timeout = 200ms, .upgrade_timeout = 200ms};
    test::RawReply stall;
    stall.delay = 1h;
    // Only the port-forward request for web-2 is held back an hour; returning nullopt leaves every
    // other target to the server's normal handling.
    server.set_hook([stall](const std::string& target) -> std::optional<test::RawReply> {
        if (target.starts_with("/api/v1/namespaces/team/pods/web-2/portforward")) return stall;
        return std::nullopt;
    });
    const auto config = config_from(server.kubeconfig_for_token("admin-token"));
    // One thread, as a runtime worker has: the handshake's timer and the handshake complete one after the other.
    const auto stalled = test::run_coroutine(
        [&]() -> asio::awaitable<core::Status> {
            auto client = Client::create(co_await asio::this_coro::executor, config, short_limits);
            if (!client) co_return core::fail(client.error());
            HOLVEX_CO_TRY_VOID(co_await PortForward::open(*client, "team", "web-2", 9000));
            co_return core::Status{};
        },
        std::chrono::seconds(30));
    // The hour-long stall is far beyond the 30-second run limit, so only the 200 ms upgrade limit
    // can end the open, and its message names that limit.
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error().message(), "the port-forward to pod web-2 failed: timed out after 200 ms");

    const auto echoed = test::run_coroutine(
        [&]() -> asio::awaitable<core::Result<std::string>> {
            auto client = Client::create(co_await asio::this_coro::executor, config, short_limits);
            // web-1 is not hooked, so this upgrade completes within the limits.
            HOLVEX_CO_TRY(auto forward, co_await PortForward::open(*client, "team", "web-1", 8080));
            // Idling one second, five times each 200 ms limit, before writing shows the open
            // stream has no time limit.
            asio::steady_timer idle(co_await asio::this_coro::executor, 1s);
            co_await idle.async_wait(asio::use_awaitable);
            HOLVEX_CO_TRY_VOID(co_await forward.write(bytes_of("ping")));
            std::string received;
            // A buffer exactly the size of "ping"; the loop still gathers the echo if it comes in
            // pieces.
            std::array<std::uint8_t, 4> buffer;
            while (received.size() < 4) {
                HOLVEX_CO_TRY(auto n, co_await forward.read_some(buffer));
                // A zero-byte read ends early and returns what came, so the check shows the short
                // text.
                if (n == 0) break;
                received.append(reinterpret_cast<const char*>(buffer.data()), n);
            }
            co_return received;
        },
        std::chrono::seconds(30), 2);
    ASSERT_TRUE(echoed) << echoed.error().debug();
    EXPECT_EQ(*echoed, "ping");
}

TEST_F(PortForwardTest, RefusalsCarryTheClusterMessage) {
    // gone was never put into the server, so the refusal arrives at open as the Result's error,
    // with the cluster's text unchanged.
    const auto missing = forward("admin-token", "gone", 8080, "", SIZE_MAX);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "pods \"gone\" not found");
    // reader may list pods in team but not create pods/portforward.
    const auto forbidden = forward("reader-token", "web-1", 8080, "", SIZE_MAX);
    ASSERT_FALSE(forbidden);
    EXPECT_EQ(forbidden.error().message(),
              "pods \"web-1\" is forbidden: User \"reader\" cannot create resource \"pods/portforward\" in API group "
              "\"\" in the namespace \"team\"");
    // The last request shows the path and the ports query the client asked for.
    EXPECT_EQ(server.requests().back(), "/api/v1/namespaces/team/pods/web-1/portforward?ports=8080");
}

TEST_F(PortForwardTest, ShuttingDownEndsTheStreamThoughThePodWaitsForMore) {
    const auto config = config_from(server.kubeconfig_for_token("admin-token"));
    const auto ended = test::run_coroutine(
        [&]() -> asio::awaitable<core::Result<core::Status>> {
            auto client = Client::create(co_await asio::this_coro::executor, config);
            HOLVEX_CO_TRY(auto forward, co_await PortForward::open(*client, "team", "web-1", 8080));
            HOLVEX_CO_TRY_VOID(co_await forward.write(bytes_of("ping")));
            // Only our sending half is shut; the echo pod would wait for more, yet the reads below
            // still reach a zero-byte end.
            HOLVEX_CO_TRY_VOID(co_await forward.shutdown_write());
            std::array<std::uint8_t, 4096> buffer;
            for (;;) {
                HOLVEX_CO_TRY(auto n, co_await forward.read_some(buffer));
                if (n == 0) break;
            }
            // Writing after shutdown_write must fail with its own Status rather than end the whole
            // exchange.
            co_return co_await forward.write(bytes_of("late"));
        },
        std::chrono::seconds(30), 2);
    ASSERT_TRUE(ended) << ended.error().debug();
    ASSERT_FALSE(*ended);
    EXPECT_EQ(ended->error().message(), "the port-forward stream is shut down for writing");
}

TEST_F(PortForwardTest, PythonClientPortForwardsThroughTheServer) {
    TempDir dir;
    const auto kubeconfig = dir.write("config", server.kubeconfig_for_token("admin-token"));
    // The child runs with the temporary folder as HOME, and its stderr is captured to show on
    // failure.
    auto options = test::with_env({"HOME=" + dir.path().string()});
    options.capture_stderr = true;
    const auto result = test::run_process({"/usr/bin/python3", HOLVEX_SOURCE_DIR "/tests/support/kube_python_client.py",
                                           kubeconfig.string(), "portforward", "team", "web-1", "8080", "hello pod"},
                                          {}, options, std::chrono::seconds(60));
    ASSERT_EQ(result.exit_code, 0) << result.errors;
    // The script prints one JSON object whose echo field holds the bytes read back and whose error
    // field is null on success.
    const auto reply = json::parse(result.output);
    EXPECT_EQ(reply.at("echo"), "hello pod");
    EXPECT_TRUE(reply.at("error").is_null());
    // Ours reads the same bytes through the same server.
    const auto ours = forward("admin-token", "web-1", 8080, "hello pod", 9);
    ASSERT_TRUE(ours) << ours.error().debug();
    EXPECT_EQ(ours->received, "hello pod");
}

}  // namespace
}  // namespace holvex::kube
