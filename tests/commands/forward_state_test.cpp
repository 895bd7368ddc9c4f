// The forward state: start_forwards (prune, keep, stop, reply, one event),
// the status pump, and the project change that stops everything.

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "commands_fixture.hpp"
#include "core/json/binding.hpp"
#include "forward/commands/commands.hpp"
#include "forward/events.hpp"

namespace holvex::test {
namespace {

namespace fwd = holvex_desktop::forward;
using fwd::kubernetes::KubernetesConnection;
using fwd::kubernetes::KubernetesForwardItem;
using fwd::ssh::SshConnection;
using fwd::ssh::SshForward;
using fwd::ssh::SshForwardItem;
using holvex_desktop::client::Connection;
using holvex_desktop::client::ForwardNode;

// Port 0 gives an item with no forwards; any other port gives one forward with that same number as
// local and remote port, so ssh_item("a", "c1", 1000) and ssh_item("a", "c1", 2000) differ only
// there, which tells an old definition from a new one.
ForwardNode ssh_item(std::string id, std::string connection, std::uint16_t port = 0) {
    std::vector<SshForward> forwards;
    if (port) forwards.push_back({port, std::nullopt, port, std::nullopt});
    return SshForwardItem{std::move(id), "item", std::move(connection), std::move(forwards)};
}

ForwardNode kube_item(std::string id, std::string connection) {
    return KubernetesForwardItem{std::move(id), "item", std::move(connection), {}};
}

// Idles until aborted; `alive` goes with the task's frame.
core::awaitable<void> idle_forever(std::shared_ptr<int> alive) {
    (void)alive;
    // The timer waits an hour, so the coroutine ends within a test only when it is aborted, and
    // its frame, holding `alive`, is destroyed then.
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::hours(1));
    co_await timer.async_wait(boost::asio::use_awaitable);
}

class ForwardStateTest : public CommandsTest {
protected:
    // A running record whose task idles until aborted; the result expires
    // once the task's frame is gone.
    std::weak_ptr<int> add_running(ForwardNode node) {
        // After the move below, the coroutine frame holds the only owner of `alive`, so `watch`
        // expires exactly when the task's frame is destroyed.
        auto alive = std::make_shared<int>(0);
        std::weak_ptr<int> watch = alive;
        // The lambda takes its arguments by value so they live in the coroutine frame; the
        // awaitable from add_running is stored first and then awaited.
        run([](fwd::State& state, ForwardNode node, std::shared_ptr<int> alive) -> core::awaitable<void> {
            auto added = state.add_running(fwd::spawn_forward(std::move(node), idle_forever(std::move(alive))));
            co_await std::move(added);
        }(*state_, std::move(node), std::move(alive)));
        return watch;
    }
    // Polls until the task's frame is gone; false if poll_until gives up first.
    bool ended(const std::weak_ptr<int>& task) {
        return eventually_true([&] { return task.expired(); });
    }

    // Records a status straight into the state, not through the pump; the window event counts in
    // the tests below show this sends no event of its own.
    void set_status(std::string id, fwd::ForwardStatus status) {
        run([](fwd::State& state, std::string id, fwd::ForwardStatus status) -> core::awaitable<void> {
            auto recorded = state.record_status(std::move(id), std::move(status));
            co_await std::move(recorded);
        }(*state_, std::move(id), std::move(status)));
    }

    std::vector<ForwardNode> records() { return run(state_->running_forwards()); }

    // The statuses are copied into a std::map so the text is ordered by id whatever the state's
    // container order, e.g. "a={...};b={...};", and is empty when there are no statuses.
    std::string statuses_text() {
        auto statuses = run(state_->statuses());
        std::map<std::string, std::string> sorted;
        for (const auto& [id, status] : statuses)
            sorted[id] = boost::json::serialize(holvex_desktop::events::client_forward_status(status));
        std::string out;
        for (const auto& [id, status] : sorted) out += id + "=" + status + ";";
        return out;
    }

    // Replaces the active project's whole connection list under its write lock.
    void add_connections(std::vector<Connection> connections) {
        run([](std::shared_ptr<holvex_desktop::config::project::ActiveProject> p,
               std::vector<Connection> c) -> core::awaitable<void> {
            auto inner = co_await p->inner.write();
            inner->connections = std::move(c);
        }(project_->get(), std::move(connections)));
    }

    // The reply of start_forwards is reduced to its list of ids; the status sender is the one
    // registered in the app.
    std::vector<std::string> start(std::vector<ForwardNode> forwards) {
        auto sender = app_->state<fwd::ForwardStatusSender>();
        return ids(run(fwd::commands::start_forwards(app_, state_, project_, sender, std::move(forwards))));
    }

    std::vector<std::string> active() { return ids(run(fwd::commands::get_active_forwards(state_))); }

    // A failed reply records a test failure and yields no ids; a good reply must decode as an
    // array of strings.
    static std::vector<std::string> ids(const core::Result<boost::json::value>& reply) {
        EXPECT_TRUE(reply) << reply.error().debug();
        if (!reply) return {};
        return *core::json::decode_value<std::vector<std::string>>(*reply);
    }

    bool eventually_true(const std::function<bool()>& condition) { return poll_until(condition); }
};

using Strings = std::vector<std::string>;

TEST_F(ForwardStateTest, PrunesStatusesKeepsRequestedAndStopsTheRest) {
    LogCapture log;
    auto a = add_running(ssh_item("a", "c1", 1000));
    auto x = add_running(ssh_item("x", "c1"));
    auto y = add_running(kube_item("y", "k1"));
    set_status("a", fwd::ForwardStatusActive{});
    set_status("b", fwd::ForwardError::other(core::Error("earlier run")));
    set_status("x", fwd::ForwardStatusActive{});

    // a is requested again with other ports; b has no connection; x and y are omitted.
    auto reply = start({ssh_item("b", "nope"), ssh_item("a", "c1", 2000)});

    // Only a is in the reply: b's connection "nope" is not found, and a is kept although no
    // connection c1 exists in the project.
    EXPECT_EQ(reply, Strings{"a"});
    auto kept = records();
    ASSERT_EQ(kept.size(), 1u);
    // The kept record still has port 1000, not the requested 2000.
    EXPECT_EQ(kept[0], ssh_item("a", "c1", 1000)) << "the record keeps the old definition";
    EXPECT_TRUE(ended(x));
    EXPECT_TRUE(ended(y));
    EXPECT_FALSE(a.expired());
    // x's status goes with x, while b's earlier error stays though b did not start.
    EXPECT_EQ(
        statuses_text(),
        R"(a={"type":"active"};b={"type":"error","error_name":"Forward error","error":"forward error: earlier run"};)");
    // The single event from start_forwards carries a's status and none for the stopped x.
    auto events = window_->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].find(R"("a":{"type":"active"})"), std::string::npos) << events[0];
    EXPECT_EQ(events[0].find("\"x\""), std::string::npos) << events[0];

    // The one log entry is b's missing connection, logged with the error's debug form.
    auto logged = log.events();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].target, "holvex_desktop::forward::commands");
    EXPECT_EQ(logged[0].message, "forward error");
    ASSERT_EQ(logged[0].fields.size(), 1u);
    EXPECT_EQ(logged[0].fields[0].name, "err");
    EXPECT_EQ(logged[0].fields[0].value, R"(ConnectionNotFound("nope"))");
}

TEST_F(ForwardStateTest, AnEmptyRequestStopsEverything) {
    auto x = add_running(ssh_item("x", "c1"));
    auto y = add_running(kube_item("y", "k1"));
    set_status("x", fwd::ForwardStatusActive{});
    EXPECT_EQ(start({}), Strings{});
    EXPECT_TRUE(records().empty());
    EXPECT_TRUE(ended(x));
    EXPECT_TRUE(ended(y));
    EXPECT_EQ(statuses_text(), "");
    // With nothing running, the event still goes out, with an empty payload.
    EXPECT_EQ(window_->events(), Strings{R"(app_event {"type":"forwardsStatus","payload":{}})"});
}

TEST_F(ForwardStateTest, TheRunningSetRequestedAgainChangesNothing) {
    auto x = add_running(ssh_item("x", "c1"));
    auto y = add_running(kube_item("y", "k1"));
    set_status("y", fwd::ForwardStatusActive{});
    // The reply is x, y although the request lists y before x.
    EXPECT_EQ(start({kube_item("y", "k1"), ssh_item("x", "c1")}), (Strings{"x", "y"}));
    EXPECT_FALSE(x.expired());
    EXPECT_FALSE(y.expired());
    EXPECT_EQ(statuses_text(), R"(y={"type":"active"};)");
    // Even when nothing changes, start_forwards sends its one event.
    EXPECT_EQ(window_->events().size(), 1u);
}

TEST_F(ForwardStateTest, AConnectionOfTheOtherKindDoesNotMatch) {
    LogCapture log;
    add_connections(
        {KubernetesConnection{"k1", "cluster", fwd::kubernetes::InferConfig{}}, SshConnection{"s1", "hosts", {}}});
    // An SSH forward naming the Kubernetes connection k1, and a Kubernetes forward naming the SSH
    // connection s1, both end in ConnectionNotFound.
    EXPECT_EQ(start({ssh_item("f1", "k1"), kube_item("f2", "s1")}), Strings{});
    EXPECT_EQ(statuses_text(), "");
    Strings logged;
    for (const auto& e : log.events()) {
        EXPECT_EQ(e.target, "holvex_desktop::forward::commands");
        EXPECT_EQ(e.message, "forward error");
        logged.push_back(std::string(e.fields.at(0).value.as_string()));
    }
    // Sorted because the two errors may be logged in either order.
    std::sort(logged.begin(), logged.end());
    EXPECT_EQ(logged, (Strings{R"(ConnectionNotFound("k1"))", R"(ConnectionNotFound("s1"))"}));
}

TEST_F(ForwardStateTest, PumpStoresActiveWithoutTouchingRunning) {
    LogCapture log;
    start_pump();
    auto x = add_running(ssh_item("x", "c1"));
    // A status sent on the channel reaches the pump, which sends it as a window event.
    run(channel_.sender.send({"x", fwd::ForwardStatusActive{}}));
    EXPECT_TRUE(eventually_true([&] { return window_->events().size() == 1; }));
    EXPECT_EQ(window_->events()[0], R"(app_event {"type":"forwardsStatus","payload":{"x":{"type":"active"}}})");
    EXPECT_EQ(records().size(), 1u);
    EXPECT_FALSE(x.expired());
    EXPECT_TRUE(log.events().empty());
}

TEST_F(ForwardStateTest, PumpErrorDropsEveryRecordOfTheIdAndKeepsTheStatus) {
    LogCapture log;
    start_pump();
    // Two records share the id x" (with a quote), to show an error drops every record of an id and
    // that the id is escaped in the log.
    auto first = add_running(ssh_item("x\"", "c1"));
    auto other = add_running(ssh_item("o", "c1"));
    auto second = add_running(ssh_item("x\"", "c1"));
    run(channel_.sender.send(
        {"x\"", fwd::ForwardError::connection(core::Error("refused").context("Failed to connect"))}));
    EXPECT_TRUE(eventually_true([&] { return window_->events().size() == 1; }));
    EXPECT_TRUE(ended(first));
    EXPECT_TRUE(ended(second));
    EXPECT_FALSE(other.expired());
    // Only o is still listed once the error for x" is handled.
    EXPECT_EQ(active(), Strings{"o"});
    EXPECT_EQ(statuses_text(),
              R"(x"={"type":"error","error_name":"Connection error","error":"connection error: Failed to connect"};)");
    auto logged = log.events();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].level, core::log::Level::error);
    EXPECT_EQ(logged[0].target, "holvex_desktop");
    EXPECT_EQ(logged[0].message, "forward error");
    ASSERT_EQ(logged[0].fields.size(), 2u);
    EXPECT_EQ(logged[0].fields[0].name, "id");
    // The id field is the quoted, escaped form of x".
    EXPECT_EQ(logged[0].fields[0].value, R"("x\"")");
    EXPECT_EQ(logged[0].fields[1].name, "error");
    // The error field shows the context first and then the cause under "Caused by:".
    EXPECT_EQ(logged[0].fields[1].value, "Connection(Failed to connect\n\nCaused by:\n    refused)");
}

// A forward whose task fails at once must not stay listed: its record is in
// `running` before the task may report.
TEST_F(ForwardStateTest, AForwardThatFailsAtOnceDropsOutWhileItsErrorStays) {
    start_pump();
    // The connection has an empty hop list; each of the 25 forwards below is expected to fail soon
    // after it starts and report an error through the pump.
    add_connections({SshConnection{"s1", "no hops", {}}});
    std::vector<ForwardNode> items;
    for (int i = 0; i < 25; ++i) items.push_back(ssh_item("f" + std::to_string(i), "s1", 0));
    start(items);
    // Every failed forward must leave the running list, even one that reports before
    // start_forwards has returned.
    EXPECT_TRUE(eventually_true([&] { return active().empty(); }));
    auto text = statuses_text();
    for (int i = 0; i < 25; ++i)
        EXPECT_NE(text.find("f" + std::to_string(i) + "={\"type\":\"error\""), std::string::npos) << text;
    // A requested-again failed forward is started anew; its old error stays until it reports.
    start({ssh_item("f0", "s1")});
    // Started again, f0 fails again and drops out, and an error status for it is still there.
    EXPECT_TRUE(eventually_true([&] { return active().empty(); }));
    EXPECT_NE(statuses_text().find("f0={\"type\":\"error\""), std::string::npos);
}

// Sends an error status for `id` and ends at once; a send seen on the channel shows the task has
// run.
core::awaitable<void> fail_at_once(std::string id, fwd::ForwardStatusSender status) {
    auto sent = status.send({std::move(id), fwd::ForwardError::other(core::Error("at once"))});
    co_await std::move(sent);
}

TEST_F(ForwardStateTest, AForwardTaskRunsOnlyOnceItsRecordIsStarted) {
    // spawn_forward returns the record without running the task; start() below lets it run.
    auto record = fwd::spawn_forward(ssh_item("x", "c1"), fail_at_once("x", channel_.sender));
    // The 50 ms give a task that had already been started time to send; nothing must arrive.
    run(sleep_for(std::chrono::milliseconds(50)));
    EXPECT_EQ(channel_.receiver.size(), 0u);
    EXPECT_FALSE(record.handle.is_finished());
    record.start();
    auto update = run(channel_.receiver.recv());
    ASSERT_TRUE(update);
    EXPECT_EQ(update->id, "x");
    // After its status is received, the task's join succeeds.
    auto joined = run(record.handle.join());
    EXPECT_TRUE(joined);
}

TEST_F(ForwardStateTest, ARecordDiscardedBeforeItsStartNeverRuns) {
    { auto record = fwd::spawn_forward(ssh_item("x", "c1"), fail_at_once("x", channel_.sender)); }
    run(sleep_for(std::chrono::milliseconds(50)));
    EXPECT_EQ(channel_.receiver.size(), 0u);
}

TEST_F(ForwardStateTest, ChangingTheProjectStopsEveryForwardAndClearsStatusesWithoutAnEvent) {
    auto x = add_running(ssh_item("x", "c1"));
    auto y = add_running(kube_item("y", "k1"));
    set_status("x", fwd::ForwardStatusActive{});
    // A new project file in the test directory, created by the call below since newProject is
    // true.
    const auto other = (dir_ / "other.holvex").string();
    auto reply = call("config_change_project", R"({"projectPath":")" + other + R"(","newProject":true})");
    // rfind at position 0 checks the reply only as a prefix.
    EXPECT_EQ(reply.rfind("ok {\"name\":\"other\"", 0), 0u) << reply;
    EXPECT_TRUE(ended(x));
    EXPECT_TRUE(ended(y));
    EXPECT_EQ(statuses_text(), "");
    EXPECT_EQ(call("get_active_forwards", "{}"), "ok []");
    EXPECT_TRUE(window_->events().empty());
}

TEST_F(ForwardStateTest, AFailedProjectChangeLeavesTheForwardsRunning) {
    auto x = add_running(ssh_item("x", "c1"));
    set_status("x", fwd::ForwardStatusActive{});
    const auto missing = (dir_ / "missing.holvex").string();
    // The file does not exist and newProject is false, so the change fails before anything is
    // stopped.
    EXPECT_EQ(call("config_change_project", R"({"projectPath":")" + missing + R"(","newProject":false})"),
              R"(err "project config does not exist")");
    EXPECT_EQ(call("get_active_forwards", "{}"), R"(ok ["x"])");
    EXPECT_EQ(statuses_text(), R"(x={"type":"active"};)");
    EXPECT_FALSE(x.expired());
}

}  // namespace
}  // namespace holvex::test
