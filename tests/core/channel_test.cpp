// Bounded channel: order, waiting when full, failing once the receiver is gone, aborted
// waiters, many producers.
#include "core/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "core/task.hpp"
#include "support/run_async.hpp"

using namespace holvex::core;
using holvex::test::eventually;
using holvex::test::run_for;

namespace {

// Keeps receiving until recv yields an empty optional, which happens once no sender is left and
// the queue is empty.
awaitable<std::vector<int>> drain(Receiver<int>& rx) {
    std::vector<int> got;
    for (;;) {
        auto next = rx.recv();
        auto v = co_await std::move(next);
        if (!v) co_return got;
        got.push_back(*v);
    }
}

// Takes the sender by value, so the coroutine's copy counts as a live sender until the coroutine
// ends. It stops at the first failed send, so sent counts only the values that were delivered to
// the queue.
awaitable<void> send_all(Sender<int> tx, int from, int to, std::atomic<int>* sent) {
    for (int i = from; i < to; ++i) {
        auto s = tx.send(i);
        if (!(co_await std::move(s))) co_return;
        sent->fetch_add(1);
    }
}

}  // namespace

// Copies and moved-to senders all count as senders. drain ends only after the last of them is
// destroyed at the end of the inner block.
TEST(Channel, DeliversInOrderAndEndsWhenEverySenderIsGone) {
    Runtime rt;
    auto [tx, rx] = make_channel<int>(8);
    auto body = [&]() -> awaitable<std::vector<int>> {
        {
            auto tx2 = tx;
            EXPECT_TRUE(co_await tx.send(1));
            EXPECT_TRUE(co_await tx2.send(2));
            Sender<int> gone = std::move(tx);
            EXPECT_TRUE(co_await gone.send(3));
        }
        // Values sent before the last sender left are still delivered.
        co_return co_await drain(rx);
    };
    EXPECT_EQ(run_for(rt, body()), (std::vector<int>{1, 2, 3}));
}

TEST(Channel, FullChannelMakesTheSenderWaitInsteadOfDropping) {
    Runtime rt;
    auto [tx, rx] = make_channel<int>(2);
    std::atomic<int> sent{0};
    auto producer = spawn(rt, send_all(std::move(tx), 0, 5, &sent));
    auto body = [&]() -> awaitable<std::vector<int>> {
        // Two queued, the third parked in send().
        EXPECT_TRUE(co_await eventually([&] { return rx.size() == 3; }));
        EXPECT_EQ(sent.load(), 2);
        EXPECT_FALSE(producer.is_finished());
        co_return co_await drain(rx);
    };
    EXPECT_EQ(run_for(rt, body()), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(sent.load(), 5);
}

// The capacity is 1, so after the first send the second one parks, and size() reads 2. Destroying
// the receiver wakes the parked send with a failure. The task still ends normally without counting
// that send, and later sends fail with "channel closed".
TEST(Channel, SendFailsOnceTheReceiverIsGone) {
    Runtime rt;
    auto channel = std::make_optional(make_channel<int>(1));
    auto tx = channel->sender;
    std::atomic<int> sent{0};
    auto body = [&]() -> awaitable<bool> {
        EXPECT_TRUE(co_await tx.send(1));
        // This one waits for room, then learns that none will come.
        auto parked = spawn(rt, send_all(tx, 2, 3, &sent));
        EXPECT_TRUE(co_await eventually([&] { return channel->receiver.size() == 2; }));
        channel.reset();
        auto joined = parked.join();
        EXPECT_TRUE((co_await std::move(joined)).has_value());
        auto late = co_await tx.send(3);
        EXPECT_TRUE(tx.is_closed());
        co_return !late && late.error().message() == "channel closed";
    };
    EXPECT_EQ(run_for(rt, body()), true);
    EXPECT_EQ(sent.load(), 0);
}

TEST(Channel, AbortedSenderAndReceiverUnwindAndLeaveTheChannelUsable) {
    Runtime rt;
    auto [tx, rx] = make_channel<int>(1);
    std::atomic<int> sent{0};
    auto body = [&]() -> awaitable<std::vector<int>> {
        EXPECT_TRUE(co_await tx.send(1));
        auto blocked = spawn(rt, send_all(tx, 100, 101, &sent));
        EXPECT_TRUE(co_await eventually([&] { return rx.size() == 2; }));
        blocked.abort();
        auto b = co_await blocked.join();
        // The aborted sender no longer counts toward size(), which drops from 2 back to 1. Its
        // value 100 is never delivered.
        EXPECT_EQ(b.error().message(), "task was aborted");
        EXPECT_EQ(rx.size(), 1u);

        auto first = co_await rx.recv();
        EXPECT_EQ(first, 1);
        auto receive = [&]() -> awaitable<std::optional<int>> { co_return co_await rx.recv(); };
        auto waiting = spawn(rt, receive());
        co_await holvex::test::sleep_for(std::chrono::milliseconds(5));
        waiting.abort();
        auto w = co_await waiting.join();
        EXPECT_EQ(w.error().message(), "task was aborted");

        // The channel still works after aborted senders and receivers: a new value arrives, and
        // drain ends once the last sender is gone.
        EXPECT_TRUE(co_await tx.send(2));
        Sender<int> last = std::move(tx);
        { auto gone = std::move(last); }
        co_return co_await drain(rx);
    };
    EXPECT_EQ(run_for(rt, body()), (std::vector<int>{2}));
    EXPECT_EQ(sent.load(), 0);
}

// Four producers on a runtime with 4 threads each send 500 values into room for only 3. Producer p
// sends p*1000 up to p*1000+499, so v / 1000 recovers the producer in the order check.
TEST(Channel, ManyProducersOnRealThreadsLoseNothing) {
    Runtime rt(4);
    auto [tx, rx] = make_channel<int>(3);
    std::atomic<int> sent{0};
    std::vector<TaskHandle<void>> producers;
    for (int p = 0; p < 4; ++p) producers.push_back(spawn(rt, send_all(tx, p * 1000, p * 1000 + 500, &sent)));
    { auto gone = std::move(tx); }
    auto got = run_for(rt, drain(rx));
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->size(), 2000u);
    // Each producer's values arrive in its own order.
    std::vector<int> last(4, -1);
    for (int v : *got) {
        EXPECT_GT(v, last[v / 1000]);
        last[v / 1000] = v;
    }
    EXPECT_EQ(sent.load(), 2000);
}
