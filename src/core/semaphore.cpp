// The queue discipline of the asynchronous semaphore.
#include "core/semaphore.hpp"

#include <algorithm>

namespace holvex::core {

boost::asio::awaitable<Semaphore::Permit> Semaphore::acquire() {
    if (!try_take()) {
        auto parked = detail::suspend([this](detail::WaiterPtr w) { enqueue(std::move(w)); },
                                      [this](detail::WaiterPtr w) { cancel(w); });
        co_await std::move(parked);
    }
    co_return Permit(shared_from_this());
}

std::size_t Semaphore::waiting() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

bool Semaphore::try_take() {
    std::lock_guard lock(mutex_);
    if (free_ == 0 || !queue_.empty()) return false;
    --free_;
    return true;
}

void Semaphore::enqueue(detail::WaiterPtr waiter) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(waiter));
    // A place may have been freed since the caller's first try.
    grant();
}

void Semaphore::cancel(const detail::WaiterPtr& waiter) {
    std::lock_guard lock(mutex_);
    auto it = std::find(queue_.begin(), queue_.end(), waiter);
    // Not queued: it was granted already and owns a place.
    if (it == queue_.end()) return;
    queue_.erase(it);
    detail::wake_aborted(waiter);
}

void Semaphore::release() {
    std::lock_guard lock(mutex_);
    ++free_;
    grant();
}

void Semaphore::grant() {
    while (free_ > 0 && !queue_.empty()) {
        --free_;
        auto waiter = std::move(queue_.front());
        queue_.pop_front();
        // A waiter dropped with its event loop takes no place.
        if (!waiter->wake()) ++free_;
    }
}

}  // namespace holvex::core
