// The wake primitive of our own awaitables: every parked waiter wakes on a
// notify, a cancelled waiter leaves instead of staying parked, and an event
// loop that ends destroys what is still parked on it.
#include "core/signal.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>

#include "core/task.hpp"
#include "support/run_async.hpp"

using namespace holvex::core;
using namespace std::chrono_literals;
using holvex::test::eventually;
using holvex::test::run_for;
using holvex::test::sleep_for;

namespace {

awaitable<void> wait_then_count(Signal& signal, int& woken) {
    auto waiting = signal.wait();
    co_await std::move(waiting);
    ++woken;
}

struct SignalOwner {
    Signal signal;
};

// Parked on a signal of its own, as a session's loops are on their session's.
awaitable<void> wait_on_own_signal(std::shared_ptr<SignalOwner> owner) {
    auto waiting = owner->signal.wait();
    co_await std::move(waiting);
}

}  // namespace

TEST(Signal, NotifyWakesEveryWaiterAndACancelledWaiterLeaves) {
    Runtime rt;
    auto body = [&]() -> awaitable<int> {
        Signal signal;
        int woken = 0;
        auto serving = with_jobs(10, [&](JobSet& jobs) -> awaitable<void> {
            for (int i = 0; i < 3; ++i) {
                auto starting = jobs.spawn(wait_then_count(signal, woken));
                co_await std::move(starting);
            }
            co_await sleep_for(5ms);
            EXPECT_EQ(woken, 0);
            signal.notify();
            auto all_woken = eventually([&] { return woken == 3; });
            EXPECT_TRUE(co_await std::move(all_woken));
            // Still parked when the set ends, which cancels it.
            auto starting = jobs.spawn(wait_then_count(signal, woken));
            co_await std::move(starting);
            co_await sleep_for(5ms);
        });
        co_await std::move(serving);
        signal.notify();
        co_await sleep_for(5ms);
        co_return woken;
    };
    EXPECT_EQ(run_for(rt, body()), 3);
}

TEST(Signal, AnEventLoopThatEndsDestroysTheCoroutinesParkedOnIt) {
    std::weak_ptr<SignalOwner> left;
    {
        boost::asio::io_context loop;
        auto owner = std::make_shared<SignalOwner>();
        left = owner;
        boost::asio::co_spawn(loop, wait_on_own_signal(std::move(owner)), boost::asio::detached);
        loop.poll();
        EXPECT_FALSE(left.expired());
    }
    EXPECT_TRUE(left.expired());
}
