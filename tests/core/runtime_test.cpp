// Runtime and blocking pool: results of blocking calls, where they run and resume, a stopped pool.
#include "core/runtime.hpp"

#include "support/run_async.hpp"

#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>
#include <thread>

using namespace holvex::core;
using holvex::test::run_for;

TEST(Runtime, HasAtLeastTwoWorkers) {
    Runtime rt(1);
    EXPECT_GE(rt.worker_count(), 2u);
    EXPECT_EQ(Runtime::current(), &rt);
}

TEST(Runtime, BlockOnGivesTheValueAndRethrows) {
    Runtime rt;
    EXPECT_EQ(rt.block_on([]() -> awaitable<int> { co_return 7; }()), 7);
    EXPECT_THROW(rt.block_on([]() -> awaitable<void> {
        throw std::runtime_error("x");
        co_return;
    }()),
                 std::runtime_error);
}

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
    auto f = boost::asio::co_spawn(strand, body(), boost::asio::use_future);
    ASSERT_TRUE(holvex::test::wait_or_fail(rt, f));
    EXPECT_TRUE(f.get());
}

TEST(SpawnBlocking, StoppedPoolFailsTheCall) {
    Runtime rt;
    auto pool = std::make_unique<boost::asio::thread_pool>(1);
    pool->stop();
    auto strand = boost::asio::make_strand(rt.executor());
    auto call = [&]() -> awaitable<Result<int>> { co_return co_await spawn_blocking(*pool, [] { return 1; }); };
    auto result = boost::asio::co_spawn(strand, call(), boost::asio::use_future);
    // The coroutine has queued its call once the strand runs what follows it.
    std::promise<void> queued;
    boost::asio::post(strand, [&] { queued.set_value(); });
    auto q = queued.get_future();
    ASSERT_TRUE(holvex::test::wait_or_fail(rt, q));
    pool.reset();
    ASSERT_TRUE(holvex::test::wait_or_fail(rt, result));
    auto r = result.get();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "background task failed");
}
