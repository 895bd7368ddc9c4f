// The asynchronous runtime: one io_context per worker thread and a separate
// blocking pool.
#include "core/runtime.hpp"

#include <algorithm>

namespace holvex::core {

namespace {

std::atomic<Runtime*> current_runtime{nullptr};

std::size_t worker_threads(std::size_t requested) {
    const std::size_t n = requested ? requested : std::thread::hardware_concurrency();
    return std::max<std::size_t>(n, 2);
}

// An io_context that can be shut down before it is destroyed: coroutine frames
// still queued on one worker may own sockets or timers of another, so every
// worker's pending work goes before any worker's services do.
struct WorkerContext : boost::asio::io_context {
    using io_context::io_context;
    using io_context::shutdown;
};

}  // namespace

struct Runtime::Worker {
    // One thread runs it; others only post to it.
    WorkerContext io{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keep_running{io.get_executor()};
    std::thread thread{[this] { io.run(); }};
};

Runtime::Runtime(std::size_t workers, std::size_t blocking_threads)
    : blocking_(std::max<std::size_t>(blocking_threads, 1)), previous_(current_runtime.exchange(this)) {
    const std::size_t n = worker_threads(workers);
    workers_.reserve(n);
    for (std::size_t i = 0; i < n; ++i) workers_.push_back(std::make_unique<Worker>());
}

Runtime::~Runtime() {
    shutdown();
    Runtime* self = this;
    current_runtime.compare_exchange_strong(self, previous_);
}

Runtime* Runtime::current() {
    return current_runtime.load();
}

boost::asio::any_io_executor Runtime::executor() {
    const std::size_t i = next_worker_.fetch_add(1, std::memory_order_relaxed) % workers_.size();
    return workers_[i]->io.get_executor();
}

void Runtime::shutdown() {
    std::call_once(shut_, [this] {
        // Calls queued on the blocking pool but not started are discarded;
        // their callers are destroyed with the io_contexts.
        blocking_.stop();
        blocking_.join();
        for (auto& w : workers_) {
            w->keep_running.reset();
            w->io.stop();
        }
        for (auto& w : workers_) w->thread.join();
        for (auto& w : workers_) w->io.shutdown();
    });
}

}  // namespace holvex::core
