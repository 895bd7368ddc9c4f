// A broadcast channel with a fixed capacity: every subscriber sees every
// message sent after it subscribed. The channel keeps the last `capacity`
// messages; a subscriber that falls further behind is told how many it lost
// (Lagged) and goes on with the oldest message still kept. Once every sender
// is gone and a subscriber has seen everything, it gets Closed.
#pragma once

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <variant>

#include "core/waiter.hpp"

namespace holvex::core {

struct Lagged {
    std::uint64_t count;
    friend bool operator==(const Lagged&, const Lagged&) = default;
};

struct Closed {
    friend bool operator==(const Closed&, const Closed&) = default;
};

template <class T>
using Broadcast = std::variant<T, Lagged, Closed>;

namespace detail {

template <class T>
class BroadcastState {
public:
    explicit BroadcastState(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

    std::size_t send(T value) {
        std::lock_guard lock(mutex_);
        kept_.push_back(std::move(value));
        if (kept_.size() > capacity_) kept_.pop_front();
        ++next_;
        wake_all();
        return subscribers_;
    }

    void add_sender() {
        std::lock_guard lock(mutex_);
        ++senders_;
    }

    void drop_sender() {
        std::lock_guard lock(mutex_);
        if (--senders_ == 0) wake_all();
    }

    // The position of the next message to be sent.
    std::uint64_t subscribe() {
        std::lock_guard lock(mutex_);
        ++subscribers_;
        return next_;
    }

    void unsubscribe() {
        std::lock_guard lock(mutex_);
        --subscribers_;
    }

    boost::asio::awaitable<Broadcast<T>> recv(std::shared_ptr<BroadcastState> self, std::uint64_t& position) {
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                const std::uint64_t oldest = next_ - kept_.size();
                if (position < oldest) {
                    const std::uint64_t lost = oldest - position;
                    position = oldest;
                    co_return Lagged{lost};
                }
                if (position < next_) co_return kept_[position++ - oldest];
                if (senders_ == 0) co_return Closed{};
            }
            auto ready = suspend(
                [self, &position](WaiterPtr w) {
                    std::lock_guard lock(self->mutex_);
                    if (position < self->next_ || self->senders_ == 0)
                        w->wake();
                    else
                        self->waiting_.push_back(std::move(w));
                },
                [self](WaiterPtr w) {
                    std::lock_guard lock(self->mutex_);
                    if (std::erase(self->waiting_, w)) wake_aborted(w);
                });
            co_await std::move(ready);
        }
    }

private:
    void wake_all() {
        for (auto& w : waiting_) w->wake();
        waiting_.clear();
    }

    const std::size_t capacity_;
    std::mutex mutex_;
    std::deque<T> kept_;
    std::uint64_t next_ = 0;
    std::size_t senders_ = 1;
    std::size_t subscribers_ = 0;
    std::deque<WaiterPtr> waiting_;
};

}  // namespace detail

template <class T>
class BroadcastReceiver {
public:
    explicit BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> state)
        : state_(std::move(state)), position_(state_->subscribe()) {}
    BroadcastReceiver(BroadcastReceiver&& other) noexcept
        : state_(std::move(other.state_)), position_(other.position_) {}
    BroadcastReceiver& operator=(BroadcastReceiver&&) = delete;
    ~BroadcastReceiver() {
        if (state_) state_->unsubscribe();
    }

    // The next message (a copy), Lagged{n} after n lost messages, or Closed.
    boost::asio::awaitable<Broadcast<T>> recv() {
        auto state = state_;
        auto received = state->recv(state, position_);
        co_return co_await std::move(received);
    }

private:
    std::shared_ptr<detail::BroadcastState<T>> state_;
    std::uint64_t position_;
};

template <class T>
class BroadcastSender {
public:
    explicit BroadcastSender(std::shared_ptr<detail::BroadcastState<T>> state) : state_(std::move(state)) {}
    BroadcastSender(const BroadcastSender& other) : state_(other.state_) {
        if (state_) state_->add_sender();
    }
    BroadcastSender(BroadcastSender&&) noexcept = default;
    BroadcastSender& operator=(BroadcastSender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~BroadcastSender() {
        if (state_) state_->drop_sender();
    }

    // Keeps `value` for the subscribers; never waits. Returns how many
    // subscribers there are.
    std::size_t send(T value) { return state_->send(std::move(value)); }

    // A subscriber that sees every message sent from now on.
    BroadcastReceiver<T> subscribe() { return BroadcastReceiver<T>(state_); }

private:
    std::shared_ptr<detail::BroadcastState<T>> state_;
};

template <class T>
struct BroadcastChannel {
    BroadcastSender<T> sender;
    BroadcastReceiver<T> receiver;
};

template <class T>
BroadcastChannel<T> make_broadcast(std::size_t capacity) {
    auto state = std::make_shared<detail::BroadcastState<T>>(capacity);
    BroadcastSender<T> sender(state);
    BroadcastReceiver<T> receiver(state);
    return {std::move(sender), std::move(receiver)};
}

}  // namespace holvex::core
