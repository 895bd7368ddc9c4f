// The SSH forward task against a real sshd (and asyncssh where sshd will not
// misbehave): statuses, listeners, the 100-connection limit, half-close,
// refused channels and abort.

#include "forward/ssh/forward_task.hpp"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include "forward/events.hpp"
#include "forward_ssh/forward_ssh_fixture.hpp"
#include "support/local_client.hpp"
#include "support/run_async.hpp"

namespace asio = boost::asio;
using namespace holvex::test;
using namespace holvex::test::forward_ssh;
using namespace std::chrono_literals;
using asio::ip::tcp;
using holvex::core::Runtime;
using holvex::core::TaskHandle;
using holvex_desktop::forward::ForwardError;
using holvex_desktop::forward::ForwardStatus;
using holvex_desktop::forward::ForwardStatusActive;
using holvex_desktop::forward::ForwardStatusReceiver;
using holvex_desktop::forward::ForwardStatusUpdate;
using holvex_desktop::forward::ssh::SshConnection;
using holvex_desktop::forward::ssh::SshForward;
using holvex_desktop::forward::ssh::SshForwardItem;
using holvex_desktop::forward::ssh::connection::forward_accept_loop;

namespace {

// Reads everything until the peer's end of stream, then answers with
// `reply_size` bytes and ends: a reply that can only come after a half-close.
constexpr std::size_t reply_size = 1 << 20;
// Reads and throws away whatever arrives until the read fails, which includes the client's end of
// stream, and only then writes the 1 MiB (1 << 20 = 1048576 bytes) reply. A reply can therefore
// reach the client only if the forward passes the half-close through and keeps the other direction
// open. Errors on the write are ignored, because the test checks only what the client receives.
asio::awaitable<void> reply_after_eof(tcp::socket socket) {
    std::array<char, 16384> buffer;
    for (;;) {
        boost::system::error_code ec;
        co_await socket.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
    }
    std::string reply(reply_size, 'r');
    boost::system::error_code ec;
    co_await asio::async_write(socket, asio::buffer(reply), asio::redirect_error(asio::use_awaitable, ec));
}

SshForward entry(std::uint16_t local_port, std::uint16_t remote_port,
                 std::optional<std::string> local_host = std::nullopt) {
    return SshForward{local_port, std::move(local_host), remote_port, std::nullopt};
}

// The id "f1" is the one expect_active checks on every status update.
SshForwardItem item_of(std::vector<SshForward> forwards) {
    return SshForwardItem{"f1", "test forward", "c1", std::move(forwards)};
}

// Tests compare this exact JSON text, built the same way as the status event, rather than only the
// error's kind.
std::string status_json(const ForwardStatus& status) {
    return boost::json::serialize(holvex_desktop::events::client_forward_status(status));
}

// Each test gets its own home, runtime and app. Running objects are locals in test bodies, so they
// are destroyed before the fixture's runtime.
class ForwardTask : public ::testing::Test {
protected:
    TestHome home;
    Runtime rt;
    std::shared_ptr<holvex::platform::App> app = std::make_shared<holvex::platform::App>();

    // Keeps a pointer to the runtime so that its destructor can still drive the abort and join on
    // that runtime.
    struct Running {
        Runtime* rt;
        TaskHandle<void> task;
        ForwardStatusReceiver statuses;

        Running(Runtime* r, TaskHandle<void> t, ForwardStatusReceiver s)
            : rt(r), task(std::move(t)), statuses(std::move(s)) {}
        // Moving is allowed so that start can return a Running by value.
        Running(Running&&) = default;
        // The task's frame (its jobs parked on the job limit included) must be
        // gone before the runtime is, or it would never be freed.
        ~Running() {
            // A handle that tests false has no task left to abort, such as the default-constructed
            // one the abort test assigns.
            if (!task) return;
            task.abort();
            // The join is bounded by 10 s, so a task that ignores the abort cannot hang the
            // destructor forever.
            run_for(*rt, task.join(), 10s);
        }
    };

    // The sender moves into the task, so the receiver learns that the task has ended from the
    // channel closing. Statuses are read only through the returned Running.
    Running start(SshForwardItem item, SshConnection connection) {
        auto channel = holvex_desktop::forward::make_forward_status_channel();
        auto task = holvex::core::spawn(
            rt, forward_accept_loop(app, std::move(item), std::move(connection), std::move(channel.sender)));
        return Running(&rt, std::move(task), std::move(channel.receiver));
    }

    // The next status, or nothing once the task has ended and sent everything.
    std::optional<ForwardStatusUpdate> next_status(Running& running) {
        // Nothing is returned in two cases: run_for gave up after 30 s, or recv reported a closed
        // channel. Callers treat both as no further status.
        auto update = run_for(rt, running.statuses.recv(), 30s);
        return update ? std::move(*update) : std::nullopt;
    }

    void expect_active(Running& running) {
        auto update = next_status(running);
        // ASSERT_TRUE in a void helper ends only this helper. The calling test goes on.
        ASSERT_TRUE(update);
        EXPECT_EQ(update->id, "f1");
        EXPECT_TRUE(std::holds_alternative<ForwardStatusActive>(update->status)) << status_json(update->status);
    }

    // The error the task ended with; checks that it sent nothing after it.
    std::optional<ForwardError> final_error(Running& running) {
        auto update = next_status(running);
        if (!update || !std::holds_alternative<ForwardError>(update->status)) {
            ADD_FAILURE() << "no error status: " << (update ? status_json(update->status) : "(nothing)");
            return std::nullopt;
        }
        // Only after the error has been read does this check that the channel closes without a
        // further update, and then that the task is finished.
        EXPECT_FALSE(next_status(running));
        EXPECT_TRUE(eventually_true([&] { return running.task.is_finished(); }));
        return std::get<ForwardError>(update->status);
    }

    bool eventually_true(std::function<bool()> condition) {
        // If run_for yields nothing, the result counts as false, that is, the condition never
        // held.
        return run_for(rt, eventually(std::move(condition))).value_or(false);
    }
};

}  // namespace

// Three clients in turn through one entry that names no host.
TEST_F(ForwardTask, CarriesConnectionsToTheLastHopsLoopbackByDefault) {
    AgentSshd server;
    LoopbackServer echo_server(rt, echo);
    const auto port = free_port();
    auto running = start(item_of({entry(port, echo_server.port())}), chain({server.hop()}));
    expect_active(running);
    for (int i = 0; i < 3; ++i) {
        LocalClient client(port);
        ASSERT_TRUE(client.connected());
        client.send("hello");
        EXPECT_EQ(client.read(5), "hello");
    }
    // One session for every connection; the channel's ends come from the entry alone.
    EXPECT_EQ(server.sshd->connection_pids().size(), 1u);
    EXPECT_TRUE(contains(server.sshd->log(), "originator 127.0.0.1 port " + std::to_string(port) +
                                                 ", target 127.0.0.1 port " + std::to_string(echo_server.port())))
        << server.sshd->log();
}

TEST_F(ForwardTask, TwoEntriesOnOnePortFailBeforeActive) {
    AgentSshd server;
    const auto port = free_port();
    auto running = start(item_of({entry(port, 1), entry(port, 2, "127.0.0.1")}), chain({server.hop()}));
    auto error = final_error(running);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ForwardError::Kind::ListenerAddressInUse);
    const std::string text = "address already in use: 127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(status_json(*error), R"({"type":"error","error_name":"Port already in use","error":")" + text + "\"}");
    EXPECT_FALSE(LocalClient(port).connected());
    EXPECT_TRUE(eventually_true([&] { return server.sshd->connection_pids().empty(); }));
}

// The login fails on a single hop and on the second hop of a two-hop chain. Both give the same
// status text and leave the port unbound. An empty chain fails with its own message.
TEST_F(ForwardTask, AFailedLoginOnAnyHopLeavesThePortsFree) {
    AgentSshd first;
    AsyncsshServer second;
    const SshConnection connections[] = {
        chain({password_hop(second, "wrong")}),
        chain({first.hop(), password_hop(second, "wrong")}),
    };
    for (const auto& connection : connections) {
        const auto port = free_port();
        auto running = start(item_of({entry(port, 1)}), connection);
        auto error = final_error(running);
        ASSERT_TRUE(error);
        EXPECT_EQ(status_json(*error),
                  R"({"type":"error","error_name":"Connection error","error":"connection error: Failed to connect"})");
        EXPECT_FALSE(LocalClient(port).connected());
    }
    auto running = start(item_of({entry(free_port(), 1)}), chain({}));
    auto error = final_error(running);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->display(), "connection error: No connections");
}

// Each of the 100 clients is checked with an echo, so each holds a served connection.
TEST_F(ForwardTask, TheHundredAndFirstConnectionWaitsForAFreeJob) {
    AgentSshd server;
    LoopbackServer echo_server(rt, echo);
    const auto port = free_port();
    auto running = start(item_of({entry(port, echo_server.port())}), chain({server.hop()}));
    expect_active(running);
    std::vector<LocalClient> clients;
    for (int i = 0; i < 100; ++i) {
        LocalClient client(port);
        ASSERT_TRUE(client.connected());
        client.send("x");
        ASSERT_EQ(client.read(1), "x") << "connection " << i;
        clients.push_back(std::move(client));
    }
    // The system queues it, but nothing serves it while 100 are open.
    LocalClient waiting(port);
    ASSERT_TRUE(waiting.connected());
    waiting.send("y");
    EXPECT_EQ(waiting.read(1, 500ms), "");
    // Erasing the first client closes that connection, which frees a job, so the waiting client
    // gets its echo.
    clients.erase(clients.begin());
    EXPECT_EQ(waiting.read(1), "y");
    // Reaching the limit only delays connections; it does not end the task.
    EXPECT_FALSE(running.task.is_finished());
}

// The refused entry targets a free port with nothing listening there, so opening its channel fails
// on the server side.
TEST_F(ForwardTask, ARefusedChannelEndsTheWholeForward) {
    AgentSshd server;
    LoopbackServer echo_server(rt, echo);
    const auto open_port = free_port();
    const auto refused_port = free_port();
    auto running =
        start(item_of({entry(open_port, echo_server.port()), entry(refused_port, free_port())}), chain({server.hop()}));
    expect_active(running);
    LocalClient served(open_port);
    ASSERT_TRUE(served.connected());
    served.send("a");
    ASSERT_EQ(served.read(1), "a");

    LocalClient refused(refused_port);
    ASSERT_TRUE(refused.connected());
    auto error = final_error(running);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ForwardError::Kind::Other);
    EXPECT_TRUE(error->display().starts_with("forward error: channel open failed: ")) << error->display();
    // The other connection and both listeners went with it.
    EXPECT_TRUE(served.read_to_end(5s).has_value());
    EXPECT_TRUE(refused.read_to_end(5s).has_value());
    EXPECT_FALSE(LocalClient(open_port).connected());
    EXPECT_FALSE(LocalClient(refused_port).connected());
}

// Refused channels do not stop Active from being sent, because the listeners are up before any
// channel is opened. The error text carries the server's own refusal message and reason code.
TEST_F(ForwardTask, TheServersRefusalIsTheStatusText) {
    AsyncsshServerOptions options;
    options.refuse_channels = true;
    AsyncsshServer server(options);
    const auto port = free_port();
    auto running = start(item_of({entry(port, 1)}), chain({password_hop(server, "secret")}));
    expect_active(running);
    LocalClient client(port);
    ASSERT_TRUE(client.connected());
    auto error = final_error(running);
    ASSERT_TRUE(error);
    EXPECT_EQ(status_json(*error),
              R"j({"type":"error","error_name":"Forward error","error":)j"
              R"j("forward error: channel open failed: channel refused by test server (reason 1)"})j");
}

// The session is stopped after Active, so the failure shows only when the next client connection
// needs a channel.
TEST_F(ForwardTask, ASessionThatEndedFailsTheNextConnection) {
    AsyncsshServer server;
    LoopbackServer echo_server(rt, echo);
    const auto port = free_port();
    auto running = start(item_of({entry(port, echo_server.port())}), chain({password_hop(server, "secret")}));
    expect_active(running);
    server.stop();
    LocalClient client(port);
    ASSERT_TRUE(client.connected());
    auto error = final_error(running);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ForwardError::Kind::Other) << error->display();
}

TEST_F(ForwardTask, AHalfClosedClientStillReceivesTheRest) {
    AgentSshd server;
    LoopbackServer replier(rt, reply_after_eof);
    const auto port = free_port();
    auto running = start(item_of({entry(port, replier.port())}), chain({server.hop()}));
    expect_active(running);
    LocalClient client(port);
    ASSERT_TRUE(client.connected());
    // 100000 bytes, then shutdown_send: the forward must deliver the data and the end of stream to
    // the replier before any reply can come back.
    client.send(std::string(100000, 'q'));
    client.shutdown_send();
    auto reply = client.read_to_end();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->size(), reply_size);
}

TEST_F(ForwardTask, AbortingClosesListenersConnectionsAndTheSessionAtOnce) {
    // Each round starts a fresh server and task. Dropping the handle must close everything just as
    // an explicit abort followed by a join does.
    for (bool drop_handle : {false, true}) {
        AgentSshd server;
        LoopbackServer echo_server(rt, echo);
        const auto port = free_port();
        auto running = start(item_of({entry(port, echo_server.port())}), chain({server.hop()}));
        expect_active(running);
        LocalClient client(port);
        ASSERT_TRUE(client.connected());
        client.send("z");
        ASSERT_EQ(client.read(1), "z");

        if (drop_handle) {
            running.task = TaskHandle<void>();
            // Nothing waits for the task in this branch, so the closed port is polled for rather
            // than checked once.
            EXPECT_TRUE(eventually_true([&] { return !LocalClient(port).connected(); }));
        } else {
            running.task.abort();
            ASSERT_TRUE(run_for(rt, running.task.join()));
            EXPECT_FALSE(LocalClient(port).connected());
        }
        EXPECT_TRUE(client.read_to_end(5s).has_value());
        // An aborted forward sends nothing.
        EXPECT_FALSE(next_status(running));
        EXPECT_TRUE(eventually_true([&] { return server.sshd->connection_pids().empty(); }));
    }
}

// With no entries there is nothing to listen on: Active, then the channel closes with no error,
// the task finishes and the session ends.
TEST_F(ForwardTask, AnItemWithoutEntriesFinishesQuietlyAfterActive) {
    AgentSshd server;
    auto running = start(item_of({}), chain({server.hop()}));
    expect_active(running);
    EXPECT_FALSE(next_status(running));
    EXPECT_TRUE(eventually_true([&] { return running.task.is_finished(); }));
    EXPECT_TRUE(eventually_true([&] { return server.sshd->connection_pids().empty(); }));
}
