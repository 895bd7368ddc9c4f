// Task outcomes and the job set that runs child coroutines inside a task.
#include "core/task.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>
#include <exception>
#include <string>

#include "core/log.hpp"

namespace holvex::core {

namespace detail {

// Only a system_error carrying operation_aborted counts as an abort; any other code or exception
// type does not.
bool is_abort_exception(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const boost::system::system_error& err) {
        return err.code() == boost::asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

namespace {
std::string what(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& err) {
        return err.what();
    } catch (...) {
        return "unknown exception";
    }
}
}  // namespace

Error task_error(std::exception_ptr e, bool abort_requested) {
    // A null pointer also reads as an abort, whatever abort_requested says.
    if (!e || (abort_requested && is_abort_exception(e))) return Error("task was aborted");
    return Error("task failed: " + what(e));
}

}  // namespace detail

struct JobSet::State {
    // A limit of 0 becomes 1, so spawn can still find a slot instead of waiting forever.
    State(boost::asio::any_io_executor ex, std::size_t limit) : ex(std::move(ex)), limit(limit ? limit : 1) {}

    struct Child {
        // Shared so that an emit can never outlive it, however the child ends.
        std::shared_ptr<boost::asio::cancellation_signal> signal = std::make_shared<boost::asio::cancellation_signal>();
    };

    boost::asio::any_io_executor ex;
    std::size_t limit;
    mutable std::mutex mutex;
    // A std::list keeps each child's iterator valid while others are added and erased; each
    // completion handler erases its own child by iterator.
    std::list<Child> children;
    std::deque<detail::WaiterPtr> slot_waiters;
    detail::WaiterPtr drain_waiter;
    // Set once the body has ended; jobs spawned after that (by other jobs)
    // start cancelled.
    bool closing = false;

    // Wakes whoever a finished child lets go on. Called with the mutex held.
    void child_finished(std::list<Child>::iterator it) {
        children.erase(it);
        // One finished child frees one slot, so one slot waiter is woken; it re-checks the count
        // in its loop.
        if (!slot_waiters.empty()) {
            auto w = std::move(slot_waiters.front());
            slot_waiters.pop_front();
            w->wake();
        }
        if (children.empty() && drain_waiter) std::exchange(drain_waiter, nullptr)->wake();
    }
};

namespace {

using JobState = JobSet::State;

awaitable<void> wait_for_slot(std::shared_ptr<JobState> state) {
    // The check repeats after every wake because another spawner may take the freed slot first.
    for (;;) {
        {
            std::lock_guard lock(state->mutex);
            if (state->children.size() < state->limit) co_return;
        }
        auto freed = detail::suspend(
            [state](detail::WaiterPtr w) {
                std::unique_lock lock(state->mutex);
                // This check runs again under the mutex at park time. A child may have finished
                // between the first check and the suspension, and its wake would otherwise be
                // missed.
                if (state->children.size() < state->limit) {
                    lock.unlock();
                    w->wake();
                } else {
                    state->slot_waiters.push_back(std::move(w));
                }
            },
            [state](detail::WaiterPtr w) {
                std::unique_lock lock(state->mutex);
                // The erase finds nothing if child_finished already popped this waiter.
                std::erase(state->slot_waiters, w);
                lock.unlock();
                detail::wake_aborted(w);
            });
        co_await std::move(freed);
    }
}

// Cancels every running child and waits until all of them have finished.
// The caller must have turned throw_if_cancelled off: an aborted task waits
// here too.
awaitable<void> drain(std::shared_ptr<JobState> state) {
    std::vector<std::shared_ptr<boost::asio::cancellation_signal>> signals;
    {
        std::lock_guard lock(state->mutex);
        // closing is set under the same mutex as the snapshot of children. A child added
        // afterwards therefore sees it and cancels itself in spawn.
        state->closing = true;
        for (auto& child : state->children) signals.push_back(child.signal);
    }
    // Outside the mutex: a child may complete, and take it, within emit().
    for (auto& s : signals) s->emit(boost::asio::cancellation_type::terminal);
    auto drained = detail::suspend(
        [state](detail::WaiterPtr w) {
            std::unique_lock lock(state->mutex);
            if (state->children.empty()) {
                lock.unlock();
                w->wake();
            } else {
                // drain_waiter holds a single waiter; with_jobs calls drain once per set.
                state->drain_waiter = std::move(w);
            }
        },
        [](detail::WaiterPtr) {});
    co_await std::move(drained);
}

}  // namespace

std::size_t JobSet::active() const {
    std::lock_guard lock(state_->mutex);
    return state_->children.size();
}

awaitable<void> JobSet::wait_for_slot() {
    auto slot_free = core::wait_for_slot(state_);
    co_await std::move(slot_free);
}

awaitable<void> JobSet::spawn(awaitable<void> job) {
    auto state = state_;
    auto slot_free = core::wait_for_slot(state);
    co_await std::move(slot_free);
    std::list<State::Child>::iterator it;
    std::shared_ptr<boost::asio::cancellation_signal> signal;
    bool closing = false;
    {
        std::lock_guard lock(state->mutex);
        // The child is counted before it starts, so the limit and active() include it at once.
        it = state->children.emplace(state->children.end());
        signal = it->signal;
        closing = state->closing;
    }
    boost::asio::co_spawn(
        state->ex, std::move(job),
        boost::asio::bind_cancellation_slot(signal->slot(), [state, it](std::exception_ptr e) {
            // An aborted child is not logged. Either way its erase runs under the mutex and may
            // wake a slot waiter or the drain.
            if (e && !detail::is_abort_exception(e))
                log::error("holvex::core::task", "job failed", {{"err", detail::task_error(e, false).debug()}});
            std::lock_guard lock(state->mutex);
            state->child_finished(it);
        }));
    // The emit comes after co_spawn has bound the slot, so a job spawned after the body ended is
    // cancelled right away.
    if (closing) signal->emit(boost::asio::cancellation_type::terminal);
}

awaitable<void> with_jobs(std::size_t limit, std::move_only_function<awaitable<void>(JobSet&)> body) {
    auto ex = co_await boost::asio::this_coro::executor;
    auto state = std::make_shared<JobState>(std::move(ex), limit);
    JobSet jobs(state);
    std::exception_ptr failure;
    try {
        co_await body(jobs);
    } catch (...) {
        // The body's failure is held rather than rethrown, so the children are drained first.
        failure = std::current_exception();
    }
    const bool throws = co_await boost::asio::this_coro::throw_if_cancelled();
    // With throw_if_cancelled off, a cancelled task still awaits the drain instead of throwing at
    // its first suspension; the saved setting is restored after the drain.
    co_await boost::asio::this_coro::throw_if_cancelled(false);
    auto drained = drain(state);
    co_await std::move(drained);
    co_await boost::asio::this_coro::throw_if_cancelled(throws);
    // The failure is rethrown only once every child has finished.
    if (failure) std::rethrow_exception(failure);
}

}  // namespace holvex::core
