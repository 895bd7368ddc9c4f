// Semaphore: the number of holders, arrival order, aborted waiters, and many
// threads taking and returning places.
#include "core/semaphore.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "core/task.hpp"
#include "support/run_async.hpp"

using namespace holvex::core;
using holvex::test::eventually;
using holvex::test::run_for;
using holvex::test::sleep_for;

namespace {

// Holds a place until `leave`, recording the order of entry.
awaitable<void> hold_place(std::shared_ptr<Semaphore> places, std::mutex* mutex, std::vector<std::string>* entered,
                           std::string name, const std::atomic<bool>* leave) {
    auto place = co_await places->acquire();
    {
        std::lock_guard lock(*mutex);
        entered->push_back(std::move(name));
    }
    co_await eventually([leave] { return leave->load(); });
}

}  // namespace

TEST(Semaphore, AtMostCountHoldersAndTheOthersEnterInArrivalOrder) {
    Runtime rt;
    auto places = Semaphore::create(2);
    std::mutex mutex;
    std::vector<std::string> entered;
    auto entries = [&] {
        std::lock_guard lock(mutex);
        return entered;
    };
    // a, b and c leave one by one, each letting one waiter in; d and e leave together.
    std::atomic<bool> leave_a{false}, leave_b{false}, leave_c{false}, leave_rest{false};
    auto first = spawn(rt, hold_place(places, &mutex, &entered, "a", &leave_a));
    auto second = spawn(rt, hold_place(places, &mutex, &entered, "b", &leave_b));
    auto body = [&]() -> awaitable<bool> {
        EXPECT_TRUE(co_await eventually([&] { return entries().size() == 2; }));
        std::vector<TaskHandle<void>> later;
        for (auto [name, leave] : {std::pair{"c", &leave_c}, {"d", &leave_rest}, {"e", &leave_rest}}) {
            later.push_back(spawn(rt, hold_place(places, &mutex, &entered, name, leave)));
            EXPECT_TRUE(co_await eventually([&] { return places->waiting() == later.size(); }));
        }
        co_await sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(entries().size(), 2u);
        // Each place given back lets exactly one in: the first that came.
        for (auto* leave : {&leave_a, &leave_b, &leave_c}) {
            const auto before = entries().size();
            *leave = true;
            EXPECT_TRUE(co_await eventually([&] { return entries().size() == before + 1; }));
            EXPECT_EQ(places->waiting(), 4 - before);
        }
        leave_rest = true;
        for (auto& task : later) (void)co_await task.join();
        co_return (co_await first.join()).has_value() && (co_await second.join()).has_value();
    };
    EXPECT_EQ(run_for(rt, body()), true);
    // a and b raced for free places; the waiters came one after the other.
    auto order = entries();
    ASSERT_EQ(order.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(order.begin() + 2, order.end()), (std::vector<std::string>{"c", "d", "e"}));
}

// An aborted waiter leaves the queue; it must neither keep a place nor hold
// back the waiter behind it.
TEST(Semaphore, AnAbortedWaiterLetsTheNextIn) {
    Runtime rt;
    auto places = Semaphore::create(1);
    std::mutex mutex;
    std::vector<std::string> entered;
    std::atomic<bool> hold{false}, leave{true};
    auto first = spawn(rt, hold_place(places, &mutex, &entered, "first", &hold));
    auto body = [&]() -> awaitable<bool> {
        EXPECT_TRUE(co_await eventually([&] {
            std::lock_guard lock(mutex);
            return entered.size() == 1;
        }));
        auto aborted = spawn(rt, hold_place(places, &mutex, &entered, "aborted", &leave));
        EXPECT_TRUE(co_await eventually([&] { return places->waiting() == 1; }));
        auto next = spawn(rt, hold_place(places, &mutex, &entered, "next", &leave));
        EXPECT_TRUE(co_await eventually([&] { return places->waiting() == 2; }));
        aborted.abort();
        auto joined = co_await aborted.join();
        EXPECT_FALSE(joined.has_value());
        EXPECT_EQ(places->waiting(), 1u);
        hold = true;
        co_return (co_await next.join()).has_value();
    };
    EXPECT_EQ(run_for(rt, body()), true);
    EXPECT_EQ(entered, (std::vector<std::string>{"first", "next"}));
}

// Tasks on every worker thread take and give back places: never more inside
// than the count, and every one gets in.
TEST(Semaphore, ManyThreadsNeverHoldMoreThanTheCount) {
    Runtime rt(4);
    auto places = Semaphore::create(3);
    std::atomic<int> inside{0}, most{0}, done{0};
    auto worker = [&]() -> awaitable<void> {
        for (int i = 0; i < 50; ++i) {
            auto place = co_await places->acquire();
            const int now = ++inside;
            for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            co_await sleep_for(std::chrono::milliseconds(0));
            --inside;
        }
        ++done;
    };
    std::vector<TaskHandle<void>> tasks;
    for (int i = 0; i < 16; ++i) tasks.push_back(spawn(rt, worker()));
    auto all_done = [&]() -> awaitable<bool> { co_return co_await eventually([&] { return done == 16; }); };
    EXPECT_EQ(run_for(rt, all_done()), true);
    EXPECT_LE(most.load(), 3);
    EXPECT_EQ(places->waiting(), 0u);
}
