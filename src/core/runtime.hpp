// The asynchronous runtime every task runs on: worker threads, each running
// an io_context of its own, and a small separate pool for blocking calls
// (file I/O and the like), plus the awaitable that moves a blocking call onto
// that pool.
//
// New work is spread over the workers in turn, and a task stays on its
// worker: its sockets, timers and strand complete on that one thread, so a
// busy connection never pays for handing each completion to another thread.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/waiter.hpp"

namespace holvex::core {

template <class T = void>
using awaitable = boost::asio::awaitable<T>;

// How our coroutines await an Asio operation: its error code comes back with
// its result, never as an exception, and is turned into an Error where it
// happens.
inline constexpr auto use_tuple = boost::asio::as_tuple(boost::asio::use_awaitable);

class Runtime {
public:
    // workers == 0 means one per hardware thread; at least two either way.
    explicit Runtime(std::size_t workers = 0, std::size_t blocking_threads = 4);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // The executor of the next worker in turn.
    boost::asio::any_io_executor executor();
    boost::asio::thread_pool& blocking_pool() { return blocking_; }
    std::size_t worker_count() const { return workers_.size(); }

    // The live runtime of the process (the most recently built one that is
    // still alive), or null.
    static Runtime* current();

    // Runs `a` on a strand of the workers and blocks the calling thread (never
    // a worker) until it ends; an exception of `a` is rethrown here.
    template <class T>
    T block_on(awaitable<T> a) {
        return boost::asio::co_spawn(boost::asio::make_strand(executor()), std::move(a), boost::asio::use_future).get();
    }

    // Stops the blocking pool, then the workers, and joins every thread.
    // Idempotent; the destructor calls it.
    void shutdown();

private:
    struct Worker;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::atomic<std::size_t> next_worker_{0};
    boost::asio::thread_pool blocking_;
    std::once_flag shut_;
    Runtime* previous_;
};

namespace detail {

template <class R>
struct BlockingResult {
    using type = Result<R>;
};
template <>
struct BlockingResult<void> {
    using type = Status;
};
template <class X>
struct BlockingResult<Result<X>> {
    using type = Result<X>;
};

// Runs on the pool; whether it ran to its end or was destroyed unrun (the pool
// stopped), its destruction wakes the awaiting coroutine.
template <class F, class Out>
class BlockingJob {
public:
    BlockingJob(F f, std::shared_ptr<std::optional<Out>> out, WaiterPtr waiter)
        : f_(std::move(f)), out_(std::move(out)), waiter_(std::move(waiter)) {}
    BlockingJob(BlockingJob&&) noexcept = default;
    BlockingJob& operator=(BlockingJob&&) = delete;
    ~BlockingJob() {
        if (waiter_) waiter_->wake();
    }

    void operator()() {
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
                f_();
                out_->emplace();
            } else {
                out_->emplace(f_());
            }
        } catch (...) {
            out_->reset();
        }
    }

private:
    F f_;
    std::shared_ptr<std::optional<Out>> out_;
    WaiterPtr waiter_;
};

}  // namespace detail

// Runs `f` on `pool` and resumes the caller on its own executor with the
// result. A function returning Result<X> gives Result<X>, void gives Status,
// anything else R gives Result<R>. When the pool does not run `f` to its end
// (stopped, or `f` threw) the result is the error "background task failed".
// Cancelling the caller resumes it at once; `f` still runs to its end.
template <class F>
auto spawn_blocking(boost::asio::thread_pool& pool, F f)
    -> awaitable<typename detail::BlockingResult<std::invoke_result_t<F&>>::type> {
    using Out = typename detail::BlockingResult<std::invoke_result_t<F&>>::type;
    auto out = std::make_shared<std::optional<Out>>();
    auto done = detail::suspend(
        [&pool, &f, out](detail::WaiterPtr waiter) mutable {
            boost::asio::post(pool, detail::BlockingJob<F, Out>(std::move(f), out, std::move(waiter)));
        },
        detail::wake_aborted);
    co_await std::move(done);
    if (!*out) co_return fail("background task failed");
    co_return std::move(**out);
}

// Same, on the blocking pool of the current runtime.
template <class F>
auto spawn_blocking(F f) {
    return spawn_blocking(Runtime::current()->blocking_pool(), std::move(f));
}

}  // namespace holvex::core
