// Tasks and job sets: results, abort at a suspension point, what an abort destroys
// (acceptors, connections, job frames).
#include "core/task.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <future>
#include <stdexcept>
#include <vector>

#include "support/log_capture.hpp"
#include "support/run_async.hpp"

using namespace holvex::core;
using namespace std::chrono_literals;
using boost::asio::ip::tcp;
using holvex::test::run_for;
using holvex::test::sleep_for;
using holvex::test::wait_or_fail;

// Coroutine lambdas are always named here: a temporary closure would die
// while its coroutine still runs.

namespace {

// Counts the destruction of the frame that owns it.
struct DestroyedFlag {
    std::atomic<int>* count;
    ~DestroyedFlag() { count->fetch_add(1); }
};

awaitable<void> sleep_forever() {
    co_await sleep_for(std::chrono::hours(1));
}

awaitable<void> owned_until_destroyed(std::atomic<int>* destroyed, std::atomic<int>* started) {
    DestroyedFlag flag{destroyed};
    started->fetch_add(1);
    co_await sleep_forever();
}

// Owns an acceptor in a nested frame and waits for a connection forever.
awaitable<void> accept_forever(std::promise<unsigned short>* port) {
    tcp::acceptor acceptor(co_await boost::asio::this_coro::executor, {boost::asio::ip::make_address("127.0.0.1"), 0});
    port->set_value(acceptor.local_endpoint().port());
    co_await acceptor.async_accept(boost::asio::use_awaitable);
}

awaitable<void> listener_task(std::promise<unsigned short>* port) {
    co_await accept_forever(port);
}

// With `reuse_address`, connections in TIME_WAIT do not count; a listener
// still does.
bool port_is_free(unsigned short port, bool reuse_address = false) {
    boost::asio::io_context io;
    tcp::acceptor a(io);
    boost::system::error_code ec;
    a.open(tcp::v4(), ec);
    if (!ec && reuse_address) a.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) a.bind({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
    if (!ec && reuse_address) a.listen(1, ec);
    return !ec;
}

awaitable<int> five() {
    co_return 5;
}

awaitable<void> throws_later() {
    co_await sleep_for(1ms);
    throw std::runtime_error("boom");
}

}  // namespace

TEST(Task, JoinGivesValueOrFailure) {
    Runtime rt;
    auto body = [&]() -> awaitable<bool> {
        auto ok = spawn(rt, five());
        auto bad = spawn(rt, throws_later());
        EXPECT_EQ(co_await ok.join(), Result<int>(5));
        EXPECT_TRUE(ok.is_finished());
        auto failed = co_await bad.join();
        EXPECT_EQ(failed.error().message(), "task failed: boom");
        EXPECT_EQ((co_await ok.join()).error().message(), "task result already taken");
        co_return true;
    };
    EXPECT_EQ(run_for(rt, body()), true);
}

TEST(Task, AbortFreesTheAcceptorItsFrameOwned) {
    Runtime rt;
    std::promise<unsigned short> port_promise;
    auto port_future = port_promise.get_future();
    auto task = spawn(rt, listener_task(&port_promise));
    ASSERT_TRUE(wait_or_fail(rt, port_future));
    const unsigned short port = port_future.get();
    EXPECT_FALSE(port_is_free(port));
    EXPECT_FALSE(task.is_finished());

    task.abort();
    auto r = run_for(rt, task.join());
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->error().message(), "task was aborted");
    EXPECT_TRUE(task.is_finished());
    EXPECT_TRUE(port_is_free(port));
}

TEST(Task, DroppingTheHandleAbortsTheTask) {
    Runtime rt;
    std::atomic<int> destroyed{0}, started{0};
    {
        auto task = spawn(rt, owned_until_destroyed(&destroyed, &started));
        auto wait_started = [&]() -> awaitable<void> {
            for (int i = 0; i < 1000 && started.load() == 0; ++i) co_await sleep_for(2ms);
        };
        run_for(rt, wait_started());
        ASSERT_EQ(started.load(), 1);
    }
    // The frame unwinds on the task's strand shortly after the drop.
    auto wait_destroyed = [&]() -> awaitable<void> {
        for (int i = 0; i < 1000 && destroyed.load() == 0; ++i) co_await sleep_for(2ms);
    };
    run_for(rt, wait_destroyed());
    EXPECT_EQ(destroyed.load(), 1);
}

TEST(Task, AbortAfterFinishKeepsTheValue) {
    Runtime rt;
    auto task = spawn(rt, five());
    auto body = [&]() -> awaitable<Result<int>> {
        auto v = co_await task.join();
        task.abort();
        co_return v;
    };
    EXPECT_EQ(run_for(rt, body()), Result<int>(5));
}

TEST(JobSet, NeverRunsMoreThanTheLimitAndRunsEveryJob) {
    Runtime rt;
    int running = 0, most = 0, done = 0;
    auto job = [&]() -> awaitable<void> {
        most = std::max(most, ++running);
        co_await sleep_for(2ms);
        --running;
        ++done;
    };
    auto body = [&](JobSet& jobs) -> awaitable<void> {
        for (int i = 0; i < 20; ++i) {
            co_await jobs.spawn(job());
            EXPECT_LE(jobs.active(), 3u);
        }
        for (int i = 0; i < 1000 && jobs.active() > 0; ++i) co_await sleep_for(2ms);
    };
    auto forward = [&]() -> awaitable<void> { co_await with_jobs(3, body); };
    auto task = spawn(rt, forward());
    auto r = run_for(rt, task.join());
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->has_value());
    EXPECT_EQ(done, 20);
    EXPECT_EQ(most, 3);
}

TEST(JobSet, AbortDestroysEveryJobBeforeTheTaskEnds) {
    Runtime rt;
    std::atomic<int> destroyed{0}, started{0};
    std::promise<void> waiting_for_slot;
    auto body = [&](JobSet& jobs) -> awaitable<void> {
        for (int i = 0; i < 4; ++i) co_await jobs.spawn(owned_until_destroyed(&destroyed, &started));
        waiting_for_slot.set_value();
        // The fifth job waits for a free slot until the abort arrives.
        co_await jobs.spawn(sleep_forever());
        ADD_FAILURE() << "a fifth job started";
    };
    auto forward = [&]() -> awaitable<void> { co_await with_jobs(4, body); };
    auto task = spawn(rt, forward());
    auto w = waiting_for_slot.get_future();
    ASSERT_TRUE(wait_or_fail(rt, w));
    task.abort();
    auto r = run_for(rt, task.join());
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->error().message(), "task was aborted");
    EXPECT_EQ(started.load(), 4);
    EXPECT_EQ(destroyed.load(), 4);
}

TEST(JobSet, EndOfBodyCancelsRemainingJobs) {
    Runtime rt;
    std::atomic<int> destroyed{0}, started{0};
    auto body = [&](JobSet& jobs) -> awaitable<void> {
        co_await jobs.spawn(owned_until_destroyed(&destroyed, &started));
    };
    auto outer = [&]() -> awaitable<int> {
        co_await with_jobs(2, body);
        co_return destroyed.load();
    };
    EXPECT_EQ(run_for(rt, outer()), 1);
}

namespace {

// Serves every connection with a job that reads until the peer goes away.
awaitable<void> serve(tcp::acceptor* acceptor, JobSet& jobs) {
    for (;;) {
        auto socket = co_await acceptor->async_accept(boost::asio::use_awaitable);
        // Greets the peer, so that it knows it is being served, then reads.
        auto read_forever = [](tcp::socket s) -> awaitable<void> {
            co_await boost::asio::async_write(s, boost::asio::buffer("!", 1), boost::asio::use_awaitable);
            char buf[64];
            for (;;) co_await s.async_read_some(boost::asio::buffer(buf), boost::asio::use_awaitable);
        };
        co_await jobs.spawn(read_forever(std::move(socket)));
    }
}

awaitable<void> forward_like(std::promise<unsigned short>* port) {
    tcp::acceptor acceptor(co_await boost::asio::this_coro::executor, {boost::asio::ip::make_address("127.0.0.1"), 0});
    port->set_value(acceptor.local_endpoint().port());
    co_await with_jobs(100, [&](JobSet& jobs) { return serve(&acceptor, jobs); });
}

}  // namespace

// The shape of a forward: one task, an acceptor, a job per connection.
// Aborting it must close every connection and the listening port.
TEST(JobSet, AbortClosesTheConnectionsTheJobsOwned) {
    Runtime rt;
    std::promise<unsigned short> port_promise;
    auto port_future = port_promise.get_future();
    auto task = spawn(rt, forward_like(&port_promise));
    ASSERT_TRUE(wait_or_fail(rt, port_future));
    const unsigned short port = port_future.get();

    boost::asio::io_context client_io;
    std::vector<tcp::socket> clients;
    for (int i = 0; i < 3; ++i) {
        clients.emplace_back(client_io);
        clients.back().connect({boost::asio::ip::make_address("127.0.0.1"), port});
        timeval limit{10, 0};
        setsockopt(clients.back().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char greeting = 0;
        clients.back().read_some(boost::asio::buffer(&greeting, 1));
        ASSERT_EQ(greeting, '!');
    }
    task.abort();
    auto r = run_for(rt, task.join());
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->error().message(), "task was aborted");
    for (auto& c : clients) {
        char b;
        boost::system::error_code ec;
        c.read_some(boost::asio::buffer(&b, 1), ec);
        EXPECT_EQ(ec, boost::asio::error::eof);
    }
    EXPECT_TRUE(port_is_free(port, true));
}

TEST(JobSet, ExceptionEscapingAJobIsLogged) {
    Runtime rt;
    holvex::test::LogCapture capture;
    auto failing = []() -> awaitable<void> {
        co_await sleep_for(1ms);
        throw std::runtime_error("job broke");
    };
    auto body = [&](JobSet& jobs) -> awaitable<void> {
        co_await jobs.spawn(failing());
        for (int i = 0; i < 1000 && jobs.active() > 0; ++i) co_await sleep_for(1ms);
    };
    auto outer = [&]() -> awaitable<void> { co_await with_jobs(1, body); };
    EXPECT_TRUE(run_for(rt, outer()));
    const auto events = capture.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, log::Level::error);
    EXPECT_EQ(events[0].message, "job failed");
    EXPECT_EQ(events[0].fields.at(0).value, "task failed: job broke");
}

TEST(SpawnBlockingInTask, AbortResumesTheTaskWithoutWaitingForTheCall) {
    Runtime rt;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> call_started{false};
    auto waits = [&]() -> awaitable<void> {
        auto r = co_await spawn_blocking([&] {
            call_started = true;
            released.wait_for(std::chrono::seconds(10));
        });
        ADD_FAILURE() << "resumed normally";
    };
    auto task = spawn(rt, waits());
    auto started = [&]() -> awaitable<bool> {
        co_return co_await holvex::test::eventually([&] { return call_started.load(); });
    };
    EXPECT_EQ(run_for(rt, started()), true);
    task.abort();
    auto r = run_for(rt, task.join());
    release.set_value();
    // The call still runs on the blocking pool and reads `released`: join it before the test's locals go.
    rt.shutdown();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->error().message(), "task was aborted");
}
