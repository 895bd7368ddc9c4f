// The asynchronous runtime: worker threads over one io_context and a separate
// blocking pool.
#include "core/runtime.hpp"

#include <algorithm>
#include <atomic>

namespace holvex::core {

namespace {
std::atomic<Runtime*> current_runtime{nullptr};

std::size_t worker_threads(std::size_t requested) {
    const std::size_t n = requested ? requested : std::thread::hardware_concurrency();
    return std::max<std::size_t>(n, 2);
}
}  // namespace

Runtime::Runtime(std::size_t workers, std::size_t blocking_threads)
    : io_(static_cast<int>(worker_threads(workers))),
      keep_running_(io_.get_executor()),
      blocking_(std::max<std::size_t>(blocking_threads, 1)),
      previous_(current_runtime.exchange(this)) {
    const std::size_t n = worker_threads(workers);
    workers_.reserve(n);
    for (std::size_t i = 0; i < n; ++i) workers_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() {
    shutdown();
    Runtime* self = this;
    current_runtime.compare_exchange_strong(self, previous_);
}

Runtime* Runtime::current() { return current_runtime.load(); }

void Runtime::shutdown() {
    std::call_once(shut_, [this] {
        // Calls queued on the blocking pool but not started are discarded;
        // their callers are destroyed with the io_context.
        blocking_.stop();
        blocking_.join();
        keep_running_.reset();
        io_.stop();
        for (auto& t : workers_) t.join();
    });
}

}  // namespace holvex::core
