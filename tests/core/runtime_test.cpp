// Runtime and blocking pool: where tasks run, shutdown, results of blocking
// calls, where they run and resume, a stopped pool.
#include "core/runtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/run_async.hpp"

using namespace holvex::core;
using holvex::test::run_for;

// Asking for one worker still yields at least two, and constructing a runtime makes it the one
// Runtime::current() returns.
TEST(Runtime, HasAtLeastTwoWorkers) {
    Runtime rt(1);
    EXPECT_GE(rt.worker_count(), 2u);
    EXPECT_EQ(Runtime::current(), &rt);
}

// Everything a task awaits completes on the thread it started on, and tasks
// started one after another are spread over the workers.
TEST(Runtime, ATaskStaysOnItsWorkerAndTasksAreSpread) {
    Runtime rt(2);
    // Records the starting thread, then for twenty rounds awaits a timer and a blocking call. It
    // reports whether every resumption came back on that thread.
    auto threads_of_task = [](std::thread::id& first) -> awaitable<bool> {
        first = std::this_thread::get_id();
        bool same = true;
        for (int i = 0; i < 20; ++i) {
            boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::microseconds(50));
            co_await timer.async_wait(boost::asio::use_awaitable);
            auto blocking = spawn_blocking([] { return 0; });
            (void)co_await std::move(blocking);
            same = same && std::this_thread::get_id() == first;
        }
        co_return same;
    };
    std::thread::id a, b;
    EXPECT_EQ(run_for(rt, threads_of_task(a)), true);
    EXPECT_EQ(run_for(rt, threads_of_task(b)), true);
    // The two tasks, started one after the other, ran on different workers.
    EXPECT_NE(a, b);
}

// A coroutine left suspended on one worker may own a timer of another; the
// runtime going away must destroy it without touching a finished worker.
TEST(Runtime, ShutdownDestroysWorkLeftOnEveryWorker) {
    // Held in a unique_ptr so the runtime can be destroyed while the coroutine is still suspended.
    auto rt = std::make_unique<Runtime>(2);
    // A separate executor() call, which may belong to another worker than the one running the
    // coroutine.
    auto other = rt->executor();
    auto started = std::make_shared<std::promise<void>>();
    auto waits_forever = [](boost::asio::any_io_executor timer_executor,
                            std::shared_ptr<std::promise<void>> started) -> awaitable<void> {
        boost::asio::steady_timer timer(timer_executor, std::chrono::hours(1));
        started->set_value();
        co_await timer.async_wait(boost::asio::use_awaitable);
    };
    boost::asio::co_spawn(rt->executor(), waits_forever(other, started), boost::asio::detached);
    // Waits until the timer exists, so reset destroys a runtime whose suspended coroutine still
    // holds it; the hour-long wait never fires. The test passes if destruction returns without
    // crashing or hanging.
    started->get_future().wait();
    rt.reset();
}

TEST(Runtime, BlockOnGivesTheValueAndRethrows) {
    Runtime rt;
    // block_on runs the awaitable to completion and returns its value; an exception thrown inside
    // is rethrown to the caller.
    EXPECT_EQ(rt.block_on([]() -> awaitable<int> { co_return 7; }()), 7);
    EXPECT_THROW(rt.block_on([]() -> awaitable<void> {
        throw std::runtime_error("x");
        co_return;
    }()),
                 std::runtime_error);
}

// spawn_blocking wraps a plain return in a Result and gives an empty Result for void. A returned
// Result passes through unchanged. A thrown exception becomes the error "background task failed".
TEST(SpawnBlocking, ResultsByReturnType) {
    Runtime rt;
    auto r = run_for(rt, []() -> awaitable<bool> {
        auto v = co_await spawn_blocking([] { return 41 + 1; });
        auto s = co_await spawn_blocking([] {});
        auto passed = co_await spawn_blocking([]() -> Result<std::string> { return fail("no file"); });
        auto thrown = co_await spawn_blocking([]() -> int { throw std::runtime_error("boom"); });
        EXPECT_EQ(v, Result<int>(42));
        EXPECT_TRUE(s.has_value());
        EXPECT_EQ(passed.error().message(), "no file");
        EXPECT_EQ(thrown.error().message(), "background task failed");
        co_return true;
    }());
    EXPECT_EQ(r, true);
}

TEST(SpawnBlocking, RunsOnThePoolAndResumesOnTheCallersStrand) {
    Runtime rt;
    auto strand = boost::asio::make_strand(rt.executor());
    auto body = [&]() -> awaitable<bool> {
        auto on_pool =
            co_await spawn_blocking([&] { return rt.blocking_pool().get_executor().running_in_this_thread(); });
        co_return on_pool.value() && strand.running_in_this_thread();
    };
    // Started on a strand, so after the blocking call the coroutine must come back on that strand.
    auto f = boost::asio::co_spawn(strand, body(), boost::asio::use_future);
    ASSERT_TRUE(holvex::test::wait_or_fail(rt, f));
    EXPECT_TRUE(f.get());
}

TEST(SpawnBlocking, StoppedPoolFailsTheCall) {
    Runtime rt;
    // A separate one-thread pool, stopped before use, so work that spawn_blocking posts to it
    // never runs.
    auto pool = std::make_unique<boost::asio::thread_pool>(1);
    pool->stop();
    auto strand = boost::asio::make_strand(rt.executor());
    auto call = [&]() -> awaitable<Result<int>> { co_return co_await spawn_blocking(*pool, [] { return 1; }); };
    auto result = boost::asio::co_spawn(strand, call(), boost::asio::use_future);
    // The coroutine has queued its call once the strand runs what follows it.
    std::promise<void> queued;
    // The strand runs handlers in order, so this one runs only after the coroutine has posted its
    // call to the pool.
    boost::asio::post(strand, [&] { queued.set_value(); });
    auto q = queued.get_future();
    ASSERT_TRUE(holvex::test::wait_or_fail(rt, q));
    // Destroying the pool drops the queued work; the awaiting call must then finish with an error
    // instead of hanging.
    pool.reset();
    ASSERT_TRUE(holvex::test::wait_or_fail(rt, result));
    auto r = result.get();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "background task failed");
}
