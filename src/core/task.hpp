// Tasks: coroutines spawned with a handle that can abort them, and job sets
// that drive many child coroutines inside one task.
//
// A task runs on a strand of its own. Aborting it emits terminal cancellation
// on that strand: the operation it is suspended in (an Asio operation or one
// of our own awaitables) completes with operation_aborted, and every later
// co_await throws, so the coroutine unwinds and everything its frames own is
// destroyed. The handle's destructor aborts: whatever owns the handle owns the
// task.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/error.hpp"
#include "core/runtime.hpp"
#include "core/waiter.hpp"

namespace holvex::core {

namespace detail {

bool is_abort_exception(std::exception_ptr e);

// The message of a task that ended by an exception.
Error task_error(std::exception_ptr e, bool abort_requested);

template <class T>
class TaskState {
public:
    explicit TaskState(boost::asio::strand<boost::asio::any_io_executor> strand) : strand_(std::move(strand)) {}

    boost::asio::cancellation_slot slot() { return signal_.slot(); }

    void abort(std::shared_ptr<TaskState> self) {
        {
            std::lock_guard lock(mutex_);
            if (finished_ || abort_requested_) return;
            abort_requested_ = true;
        }
        // The signal belongs to the task's strand: emit it there.
        boost::asio::post(strand_, [self = std::move(self)] {
            if (!self->is_finished()) self->signal_.emit(boost::asio::cancellation_type::terminal);
        });
    }

    void finish(std::exception_ptr e, std::optional<Result<T>> value) {
        std::deque<WaiterPtr> joiners;
        {
            std::lock_guard lock(mutex_);
            if (finished_) return;
            finished_ = true;
            outcome_ = e || !value ? Result<T>(std::unexpected(task_error(e, abort_requested_))) : std::move(*value);
            joiners.swap(joiners_);
        }
        for (auto& j : joiners) j->wake();
    }

    bool is_finished() const {
        std::lock_guard lock(mutex_);
        return finished_;
    }

    awaitable<Result<T>> join(std::shared_ptr<TaskState> self) {
        auto finished = detail::suspend(
            [self](WaiterPtr w) {
                std::unique_lock lock(self->mutex_);
                if (self->finished_) {
                    lock.unlock();
                    w->wake();
                } else {
                    self->joiners_.push_back(std::move(w));
                }
            },
            [self](WaiterPtr w) {
                std::unique_lock lock(self->mutex_);
                std::erase(self->joiners_, w);
                lock.unlock();
                wake_aborted(w);
            });
        co_await std::move(finished);
        std::lock_guard lock(mutex_);
        if (!outcome_) co_return fail("task result already taken");
        auto out = std::move(*outcome_);
        outcome_.reset();
        co_return out;
    }

private:
    boost::asio::strand<boost::asio::any_io_executor> strand_;
    boost::asio::cancellation_signal signal_;
    mutable std::mutex mutex_;
    bool finished_ = false;
    bool abort_requested_ = false;
    std::optional<Result<T>> outcome_;
    std::deque<WaiterPtr> joiners_;
};

// The completion handler of a task's co_spawn. Destroyed without being called
// (its executor shut down), it still finishes the task as aborted.
template <class T>
class TaskCompletion {
public:
    explicit TaskCompletion(std::shared_ptr<TaskState<T>> state) : state_(std::move(state)) {}
    TaskCompletion(TaskCompletion&&) noexcept = default;
    TaskCompletion& operator=(TaskCompletion&&) = delete;
    ~TaskCompletion() {
        if (state_) state_->finish(nullptr, std::nullopt);
    }

    template <class... V>
    void operator()(std::exception_ptr e, V&&... value) {
        auto state = std::move(state_);
        if (e) {
            state->finish(e, std::nullopt);
        } else if constexpr (sizeof...(V) == 0) {
            state->finish(nullptr, Result<T>());
        } else {
            state->finish(nullptr, Result<T>(std::forward<V>(value)...));
        }
    }

private:
    std::shared_ptr<TaskState<T>> state_;
};

}  // namespace detail

// Owns a spawned task. Move-only; destroying or overwriting it aborts the task.
template <class T = void>
class TaskHandle {
public:
    TaskHandle() = default;
    explicit TaskHandle(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}
    TaskHandle(TaskHandle&&) noexcept = default;
    TaskHandle& operator=(TaskHandle&& other) noexcept {
        if (this != &other) {
            abort();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~TaskHandle() { abort(); }

    // Requests the abort and returns at once; the task unwinds at its current
    // or next suspension point. Without effect once the task has finished.
    void abort() {
        if (state_) state_->abort(state_);
    }

    bool is_finished() const { return !state_ || state_->is_finished(); }

    // Waits until the task has ended and its frames are destroyed. Gives its
    // value, or the error "task was aborted" or "task failed: ..." (an
    // exception). The result can be taken once. Cancelling the waiter does
    // not abort the task.
    awaitable<Result<T>> join() {
        if (!state_) co_return fail("task handle is empty");
        auto state = state_;
        auto joined = state->join(state);
        co_return co_await std::move(joined);
    }

    // Lets the task run on without an owner.
    void detach() { state_.reset(); }

    explicit operator bool() const { return state_ != nullptr; }

private:
    std::shared_ptr<detail::TaskState<T>> state_;
};

// Spawns `body` as a task on its own strand of `ex`. A task with a value
// (T other than void) needs T to be default constructible.
template <class T>
TaskHandle<T> spawn(const boost::asio::any_io_executor& ex, awaitable<T> body) {
    auto strand = boost::asio::make_strand(ex);
    auto state = std::make_shared<detail::TaskState<T>>(strand);
    boost::asio::co_spawn(strand, std::move(body),
                          boost::asio::bind_cancellation_slot(state->slot(), detail::TaskCompletion<T>(state)));
    return TaskHandle<T>(std::move(state));
}

template <class T>
TaskHandle<T> spawn(Runtime& runtime, awaitable<T> body) {
    return spawn(runtime.executor(), std::move(body));
}

// Child coroutines driven inside one task (see with_jobs). Jobs run on the
// executor of the coroutine that called with_jobs, which must be a strand (a
// task's is), so the task and its jobs never run at the same time; they are
// cancelled with it.
class JobSet {
public:
    // Waits until fewer than the limit of jobs run, then starts `job`. A job's
    // errors are its own business: an exception escaping it is logged.
    awaitable<void> spawn(awaitable<void> job);

    // Waits until fewer than the limit of jobs run, so that a spawn made
    // right after (before another one) starts at once.
    awaitable<void> wait_for_slot();

    std::size_t active() const;

    struct State;
    explicit JobSet(std::shared_ptr<State> state) : state_(std::move(state)) {}

private:
    std::shared_ptr<State> state_;
};

// Runs `body` with a job set of at most `limit` concurrent jobs. When `body`
// ends (returns, throws or is aborted) the jobs still running are cancelled,
// and with_jobs returns (or rethrows) only after every job's frame is gone.
awaitable<void> with_jobs(std::size_t limit, std::move_only_function<awaitable<void>(JobSet&)> body);

}  // namespace holvex::core
