// Wakes every coroutine waiting on it; waiters re-check their condition after
// waking. Used on one strand only: waiting, notifying and cancelling all run
// there.
#pragma once

#include <utility>
#include <vector>

#include "core/runtime.hpp"
#include "core/waiter.hpp"

namespace holvex::core {

class Signal {
public:
    Signal() = default;
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;
    // A waiter still parked is woken as aborted, so that it never stays parked.
    ~Signal() {
        for (auto& waiter : std::exchange(waiters_, {})) detail::wake_aborted(waiter);
    }

    awaitable<void> wait() {
        auto woken = detail::suspend([this](detail::WaiterPtr waiter) { waiters_.push_back(std::move(waiter)); },
                                     [this](detail::WaiterPtr waiter) {
                                         std::erase(waiters_, waiter);
                                         detail::wake_aborted(waiter);
                                     });
        co_await std::move(woken);
    }

    void notify() {
        if (waiters_.empty()) return;
        for (auto& waiter : std::exchange(waiters_, {})) waiter->wake();
    }

private:
    std::vector<detail::WaiterPtr> waiters_;
};

}  // namespace holvex::core
