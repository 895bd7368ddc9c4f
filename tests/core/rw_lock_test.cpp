// Read-write lock: sharing, writer and reader starvation, aborted waiters, guards released
// on other threads.
#include "core/rw_lock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>
#include <string>
#include <vector>

#include "core/task.hpp"
#include "support/run_async.hpp"

using namespace holvex::core;
using namespace std::chrono_literals;
using holvex::test::eventually;
using holvex::test::run_for;
using holvex::test::sleep_for;

namespace {

// Records the order in which tasks entered the lock.
class Journal {
public:
    // Locked because tasks on different workers add entries concurrently.
    void add(std::string s) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(s));
    }
    // Returns a copy taken under the lock, so callers can inspect it while tasks keep adding.
    std::vector<std::string> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

// Takes a read guard, records its entry and keeps the guard until leave is true; the guard is
// released when the coroutine frame ends.
awaitable<void> read_once(RwLock<int>* lock, Journal* journal, std::string name, const std::atomic<bool>* leave) {
    auto guard = co_await lock->read();
    journal->add(name);
    co_await eventually([leave] { return leave->load(); });
}

// Same as read_once but holding the exclusive write guard.
awaitable<void> write_once(RwLock<int>* lock, Journal* journal, std::string name, const std::atomic<bool>* leave) {
    auto guard = co_await lock->write();
    journal->add(name);
    co_await eventually([leave] { return leave->load(); });
}

}  // namespace

// Two read guards can be held at once, and they block try_write. Moving one guard onto another
// releases the overwritten one, leaving a single reader. Only after the last reader goes can write
// succeed, and then both try methods fail.
TEST(RwLock, ManyReadersOrOneWriter) {
    Runtime rt;
    RwLock<int> lock(1);
    auto body = [&]() -> awaitable<bool> {
        auto r1 = co_await lock.read();
        auto r2 = co_await lock.read();
        EXPECT_EQ(*r1 + *r2, 2);
        EXPECT_FALSE(lock.try_write());
        r1 = std::move(r2);
        EXPECT_FALSE(lock.try_write());
        { auto gone = std::move(r1); }
        auto w = co_await lock.write();
        *w = 5;
        EXPECT_FALSE(lock.try_read());
        EXPECT_FALSE(lock.try_write());
        co_return true;
    };
    EXPECT_EQ(run_for(rt, body()), true);
    // The first * unwraps what try_read returned and the second reads the value written through
    // the write guard.
    EXPECT_EQ(**lock.try_read(), 5);
}

// A reader that arrives while a writer waits must queue behind it, or a
// steady stream of readers starves the writer for ever.
TEST(RwLock, WaitingWriterHoldsBackLaterReaders) {
    Runtime rt;
    RwLock<int> lock;
    Journal journal;
    std::atomic<bool> leave_first{false}, leave{true};
    auto first = spawn(rt, read_once(&lock, &journal, "reader 1", &leave_first));
    auto body = [&]() -> awaitable<bool> {
        EXPECT_TRUE(co_await eventually([&] { return journal.entries().size() == 1; }));
        auto writer = spawn(rt, write_once(&lock, &journal, "writer", &leave));
        // waiting() counts queued tasks; 1 means the writer is parked behind reader 1.
        EXPECT_TRUE(co_await eventually([&] { return lock.waiting() == 1; }));
        // Only a reader holds the lock, yet the queued writer makes try_read fail.
        EXPECT_FALSE(lock.try_read());
        auto second = spawn(rt, read_once(&lock, &journal, "reader 2", &leave));
        EXPECT_TRUE(co_await eventually([&] { return lock.waiting() == 2; }));
        // Releasing reader 1 must hand the lock to the writer before reader 2, as the journal
        // order below confirms.
        leave_first = true;
        auto w = co_await writer.join();
        auto s = co_await second.join();
        co_return w.has_value() && s.has_value();
    };
    EXPECT_EQ(run_for(rt, body()), true);
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"reader 1", "writer", "reader 2"}));
}

// Readers queued behind a writer enter before a writer that came after them,
// and together.
TEST(RwLock, QueuedReadersAreNotStarvedByLaterWriters) {
    Runtime rt;
    RwLock<int> lock;
    Journal journal;
    std::atomic<bool> leave_first{false}, leave_readers{false}, leave{true};
    auto first = spawn(rt, write_once(&lock, &journal, "writer 1", &leave_first));
    auto body = [&]() -> awaitable<bool> {
        EXPECT_TRUE(co_await eventually([&] { return journal.entries().size() == 1; }));
        auto r1 = spawn(rt, read_once(&lock, &journal, "reader", &leave_readers));
        auto r2 = spawn(rt, read_once(&lock, &journal, "reader", &leave_readers));
        EXPECT_TRUE(co_await eventually([&] { return lock.waiting() == 2; }));
        auto w2 = spawn(rt, write_once(&lock, &journal, "writer 2", &leave));
        // Writer 2 queues after the two waiting readers, making three waiters.
        EXPECT_TRUE(co_await eventually([&] { return lock.waiting() == 3; }));
        // Releasing writer 1 must admit both queued readers together while writer 2 stays queued,
        // which the count of 1 below checks.
        leave_first = true;
        // Both readers are inside at once while writer 2 still waits.
        EXPECT_TRUE(co_await eventually([&] { return journal.entries().size() == 3; }));
        EXPECT_EQ(lock.waiting(), 1u);
        leave_readers = true;
        auto done = co_await w2.join();
        co_return done.has_value();
    };
    EXPECT_EQ(run_for(rt, body()), true);
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"writer 1", "reader", "reader", "writer 2"}));
}

// An aborted writer that was queued ahead of readers must not keep them
// out: without unlinking it the readers would wait for ever.
TEST(RwLock, AbortedWaitingWriterLetsTheReadersBehindItIn) {
    Runtime rt;
    RwLock<int> lock;
    Journal journal;
    std::atomic<bool> hold{false}, leave{true};
    auto first = spawn(rt, read_once(&lock, &journal, "reader 1", &hold));
    auto body = [&]() -> awaitable<bool> {
        EXPECT_TRUE(co_await eventually([&] { return journal.entries().size() == 1; }));
        auto writer = spawn(rt, write_once(&lock, &journal, "writer", &leave));
        EXPECT_TRUE(co_await eventually([&] { return lock.waiting() == 1; }));
        auto second = spawn(rt, read_once(&lock, &journal, "reader 2", &leave));
        EXPECT_TRUE(co_await eventually([&] { return lock.waiting() == 2; }));
        // The writer is cancelled while queued; the lock must unlink it so reader 2, now behind
        // only reader 1's shared hold, can enter.
        writer.abort();
        auto w = co_await writer.join();
        EXPECT_EQ(w.error().message(), "task was aborted");
        // Reader 2 can finish because leave is already true, while reader 1 keeps its guard until
        // hold is set.
        auto s = co_await second.join();
        EXPECT_EQ(lock.waiting(), 0u);
        hold = true;
        co_return s.has_value();
    };
    EXPECT_EQ(run_for(rt, body()), true);
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"reader 1", "reader 2"}));
    // Once reader 1 is released and joined, the lock is free and try_write succeeds.
    EXPECT_TRUE(run_for(rt, first.join()).has_value());
    EXPECT_TRUE(lock.try_write());
}

// The guard is dropped on a thread of another pool; the waiter must still
// resume, and on its own strand.
TEST(RwLock, GuardReleasedOnAnotherThreadWakesWaiterOnItsOwnExecutor) {
    Runtime rt;
    RwLock<int> lock;
    boost::asio::thread_pool other(1);
    std::atomic<bool> held{false};
    // Runs on the other pool; the guard dies with this frame, there.
    auto release_elsewhere = [&](RwLock<int>::WriteGuard guard) -> awaitable<void> {
        EXPECT_TRUE(other.get_executor().running_in_this_thread());
        *guard = 9;
        co_return;
    };
    auto holder = [&]() -> awaitable<void> {
        auto guard = co_await lock.write();
        held = true;
        // Hands the guard away only once the waiter is queued, so the release has to wake a
        // suspended waiter.
        co_await eventually([&] { return lock.waiting() == 1; });
        auto elsewhere = boost::asio::co_spawn(other, release_elsewhere(std::move(guard)), boost::asio::use_awaitable);
        co_await std::move(elsewhere);
    };
    auto waiter_strand = boost::asio::make_strand(rt.executor());
    auto waiter = [&]() -> awaitable<bool> {
        auto guard = co_await lock.write();
        EXPECT_EQ(*guard, 9);
        co_return waiter_strand.running_in_this_thread();
    };
    auto h = spawn(rt, holder());
    // Returns once the holder owns the lock, so the waiter started next must queue.
    auto start_waiter = [&]() -> awaitable<void> { co_await eventually([&] { return held.load(); }); };
    run_for(rt, start_waiter());
    auto f = boost::asio::co_spawn(waiter_strand, waiter(), boost::asio::use_future);
    ASSERT_TRUE(holvex::test::wait_or_fail(rt, f));
    EXPECT_TRUE(f.get());
}

// Real threads hammering the lock: writers never overlap with anyone, and no
// update is lost.
TEST(RwLock, ConcurrentWritersAndReadersKeepTheValueConsistent) {
    Runtime rt(4);
    struct Pair {
        int a = 0, b = 0;
    };
    RwLock<Pair> lock;
    std::atomic<int> inside_write{0}, bad{0};
    auto writer = [&]() -> awaitable<void> {
        for (int i = 0; i < 200; ++i) {
            auto g = co_await lock.write();
            // A nonzero previous count means another writer was inside at the same time.
            if (inside_write.fetch_add(1) != 0) bad.fetch_add(1);
            ++g->a;
            // Suspends between the two increments, so anyone overlapping the write would see a and
            // b unequal.
            co_await sleep_for(0ms);
            ++g->b;
            inside_write.fetch_sub(1);
        }
    };
    auto reader = [&]() -> awaitable<void> {
        for (int i = 0; i < 200; ++i) {
            auto g = co_await lock.read();
            // Unequal halves, or a writer counted inside, mean a reader overlapped a writer.
            if (g->a != g->b || inside_write.load() != 0) bad.fetch_add(1);
            co_await sleep_for(0ms);
        }
    };
    std::vector<TaskHandle<void>> tasks;
    for (int i = 0; i < 4; ++i) tasks.push_back(spawn(rt, writer()));
    for (int i = 0; i < 4; ++i) tasks.push_back(spawn(rt, reader()));
    auto all = [&]() -> awaitable<void> {
        for (auto& t : tasks) {
            auto joined = t.join();
            EXPECT_TRUE((co_await std::move(joined)).has_value());
        }
    };
    EXPECT_TRUE(run_for(rt, all()));
    EXPECT_EQ(bad.load(), 0);
    // Four writers each add 200 to a, so 800 shows no increment was lost.
    EXPECT_EQ(lock.try_read().value()->a, 800);
}

// Abort and release racing each other: whichever wins, the lock ends free.
TEST(RwLock, AbortRacingTheGrantNeverLeaksTheLock) {
    Runtime rt(4);
    RwLock<int> lock;
    // Takes the write lock, bumps the value and releases at once, if it is ever granted.
    auto take_and_leave = [&]() -> awaitable<void> {
        auto g = co_await lock.write();
        ++*g;
    };
    auto body = [&]() -> awaitable<bool> {
        for (int i = 0; i < 200; ++i) {
            auto held = co_await lock.write();
            auto waiter = spawn(rt, take_and_leave());
            if (!co_await eventually([&] { return lock.waiting() == 1; })) co_return false;
            // Abort and release happen back to back, so granting the lock to the waiter races its
            // cancellation; in either case its guard must not outlive it.
            waiter.abort();
            { auto gone = std::move(held); }
            auto joined = waiter.join();
            (void)co_await std::move(joined);
            // If the aborted waiter leaked the lock, try_write fails here and the loop reports
            // false.
            if (!lock.try_write()) co_return false;
        }
        co_return true;
    };
    EXPECT_EQ(run_for(rt, body()), true);
}
