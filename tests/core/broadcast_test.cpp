// Broadcast channel: what each subscriber sees, lag counts, closing, aborted subscribers.
#include "core/broadcast.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/task.hpp"
#include "support/run_async.hpp"

using namespace holvex::core;
using holvex::test::run_for;

namespace {
using Got = Broadcast<int>;
}

// The receiver from make_broadcast exists before the first send, so it sees 1 and 2. The late
// subscriber sees only what was sent after it joined. send returns how many receivers exist, which
// is 1 and then 2.
TEST(Broadcast, EverySubscriberSeesWhatWasSentAfterItSubscribed) {
    Runtime rt;
    auto [tx, early] = make_broadcast<int>(8);
    EXPECT_EQ(tx.send(1), 1u);
    auto late = tx.subscribe();
    EXPECT_EQ(tx.send(2), 2u);
    auto body = [&]() -> awaitable<bool> {
        EXPECT_EQ(co_await early.recv(), Got(1));
        EXPECT_EQ(co_await early.recv(), Got(2));
        EXPECT_EQ(co_await late.recv(), Got(2));
        co_return true;
    };
    EXPECT_EQ(run_for(rt, body()), true);
}

// With room for 2, sending 0 to 4 overwrites 0, 1 and 2. The first recv therefore reports
// Lagged{3}, and the next two return 3 and 4, the oldest values still kept. A value sent
// afterwards arrives normally.
TEST(Broadcast, LaggingSubscriberLearnsHowManyItLostAndGoesOnWithTheOldestKept) {
    Runtime rt;
    auto [tx, rx] = make_broadcast<int>(2);
    for (int i = 0; i < 5; ++i) tx.send(i);
    auto body = [&]() -> awaitable<std::vector<Got>> {
        std::vector<Got> got;
        for (int i = 0; i < 3; ++i) got.push_back(co_await rx.recv());
        tx.send(5);
        got.push_back(co_await rx.recv());
        co_return got;
    };
    EXPECT_EQ(run_for(rt, body()), (std::vector<Got>{Lagged{3}, 3, 4, 5}));
}

TEST(Broadcast, WaitingSubscriberIsWokenAndThenSeesClosed) {
    Runtime rt;
    auto channel = make_broadcast<std::string>(4);
    // The sender is held in an optional so that reset can drop it while the reader is still
    // waiting.
    auto tx = std::make_optional(std::move(channel.sender));
    auto body = [&]() -> awaitable<std::vector<Broadcast<std::string>>> {
        std::vector<Broadcast<std::string>> got;
        got.push_back(co_await channel.receiver.recv());
        got.push_back(co_await channel.receiver.recv());
        co_return got;
    };
    auto reader = spawn(rt, body());
    auto feed = [&]() -> awaitable<void> {
        co_await holvex::test::sleep_for(std::chrono::milliseconds(5));
        tx->send("ping");
        tx.reset();
    };
    run_for(rt, feed());
    auto r = run_for(rt, reader.join());
    ASSERT_TRUE(r.has_value() && r->has_value());
    // The waiting reader is woken by "ping". Its next recv then reports Closed, because no sender
    // is left.
    EXPECT_EQ(**r, (std::vector<Broadcast<std::string>>{std::string("ping"), Closed{}}));
}

// Aborting a task parked in recv ends its join with "task was aborted". The receiver stays usable
// and still gets the next value sent.
TEST(Broadcast, AbortedWaitingSubscriberUnwinds) {
    Runtime rt;
    auto [tx, rx] = make_broadcast<int>(2);
    auto wait = [&]() -> awaitable<Got> { co_return co_await rx.recv(); };
    auto reader = spawn(rt, wait());
    auto body = [&]() -> awaitable<std::string> {
        co_await holvex::test::sleep_for(std::chrono::milliseconds(5));
        reader.abort();
        auto r = co_await reader.join();
        co_return r ? "finished" : r.error().message();
    };
    EXPECT_EQ(run_for(rt, body()), "task was aborted");
    tx.send(1);
    EXPECT_EQ(run_for(rt, rx.recv()), Got(1));
}
