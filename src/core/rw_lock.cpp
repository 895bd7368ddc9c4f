// The queue discipline of the asynchronous read-write lock.
#include "core/rw_lock.hpp"

#include <algorithm>

namespace holvex::core::detail {

bool RwLockCore::try_read() {
    std::lock_guard lock(mutex_);
    // readable() also fails while any waiter is queued, so a new reader parks behind a queued
    // writer instead of overtaking it.
    if (!readable()) return false;
    ++readers_;
    return true;
}

bool RwLockCore::try_write() {
    std::lock_guard lock(mutex_);
    if (!writable()) return false;
    writer_ = true;
    return true;
}

boost::asio::awaitable<void> RwLockCore::acquire(bool write) {
    // The uncontended case returns without suspending or touching the queue.
    if (write ? try_write() : try_read()) co_return;
    auto parked =
        suspend([this, write](WaiterPtr w) { enqueue(std::move(w), write); }, [this](WaiterPtr w) { cancel(w); });
    co_await std::move(parked);
}

void RwLockCore::enqueue(WaiterPtr waiter, bool write) {
    std::lock_guard lock(mutex_);
    queue_.push_back({std::move(waiter), write});
    // The lock may have been released since the caller's first try.
    grant();
}

void RwLockCore::cancel(const WaiterPtr& waiter) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(queue_.begin(), queue_.end(), [&](const Entry& e) { return e.waiter == waiter; });
    // Not queued: it was granted already and owns the lock.
    if (it == queue_.end()) return;
    queue_.erase(it);
    wake_aborted(waiter);
    // Granting again matters here: a cancelled writer at the front may have been holding back
    // readers queued behind it.
    grant();
}

void RwLockCore::release_read() {
    std::lock_guard lock(mutex_);
    --readers_;
    grant();
}

void RwLockCore::release_write() {
    std::lock_guard lock(mutex_);
    writer_ = false;
    grant();
}

std::size_t RwLockCore::waiting() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

void RwLockCore::grant() {
    // Entries are admitted strictly in queue order. With the lock free and a queue of [R, R, W,
    // R], both readers enter. W then waits at the front until readers_ drops to zero, and the last
    // R waits behind it.
    while (!queue_.empty() && !writer_) {
        Entry& front = queue_.front();
        if (front.write) {
            if (readers_ > 0) return;
            writer_ = true;
        } else {
            ++readers_;
        }
        // The entry is taken off the queue before the wake, so a cancel racing with the resume no
        // longer finds it.
        auto waiter = std::move(front.waiter);
        queue_.pop_front();
        waiter->wake();
        if (writer_) return;
    }
}

}  // namespace holvex::core::detail
