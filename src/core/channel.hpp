// A bounded multi-producer, single-consumer channel. send() waits while the
// channel is full (it never drops a value) and fails once the receiver is
// gone; recv() gives the next value, or nothing once every sender is gone and
// the queue is empty. Both honour cancellation of the awaiting coroutine.
#pragma once

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/error.hpp"
#include "core/waiter.hpp"

namespace holvex::core {

namespace detail {

template <class T>
class ChannelState {
public:
    explicit ChannelState(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

    void add_sender() {
        std::lock_guard lock(mutex_);
        ++senders_;
    }

    void drop_sender() {
        std::lock_guard lock(mutex_);
        if (--senders_ == 0) wake_receiver();
    }

    // Drops what is queued and fails every waiting sender.
    void drop_receiver() {
        std::deque<T> dropped;
        std::deque<Parked> parked;
        {
            std::lock_guard lock(mutex_);
            receiver_alive_ = false;
            dropped.swap(queue_);
            parked.swap(parked_);
            for (auto& p : parked) p.waiter->wake(boost::asio::error::broken_pipe);
        }
    }

    bool receiver_alive() const {
        std::lock_guard lock(mutex_);
        return receiver_alive_;
    }

    boost::asio::awaitable<Status> send(std::shared_ptr<ChannelState> self, T value) {
        {
            std::lock_guard lock(mutex_);
            if (!receiver_alive_) co_return fail("channel closed");
            if (parked_.empty() && queue_.size() < capacity_) {
                push(std::move(value));
                co_return Status();
            }
        }
        auto delivered = suspend(
            [self, &value](WaiterPtr w) {
                std::lock_guard lock(self->mutex_);
                if (!self->receiver_alive_) {
                    w->wake(boost::asio::error::broken_pipe);
                } else if (self->parked_.empty() && self->queue_.size() < self->capacity_) {
                    self->push(std::move(value));
                    w->wake();
                } else {
                    self->parked_.push_back({std::move(w), std::move(value)});
                }
            },
            [self](WaiterPtr w) {
                std::lock_guard lock(self->mutex_);
                auto it = std::find_if(self->parked_.begin(), self->parked_.end(),
                                       [&](const Parked& p) { return p.waiter == w; });
                if (it == self->parked_.end()) return;
                self->parked_.erase(it);
                wake_aborted(w);
            });
        const auto ec = co_await std::move(delivered);
        if (ec) co_return fail("channel closed");
        co_return Status();
    }

    boost::asio::awaitable<std::optional<T>> recv(std::shared_ptr<ChannelState> self) {
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (auto v = pop()) co_return v;
                if (senders_ == 0) co_return std::nullopt;
            }
            auto ready = suspend(
                [self](WaiterPtr w) {
                    std::lock_guard lock(self->mutex_);
                    if (!self->queue_.empty() || self->senders_ == 0)
                        w->wake();
                    else
                        self->receiver_ = std::move(w);
                },
                [self](WaiterPtr w) {
                    std::lock_guard lock(self->mutex_);
                    if (self->receiver_ != w) return;
                    self->receiver_.reset();
                    wake_aborted(w);
                });
            co_await std::move(ready);
        }
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return queue_.size() + parked_.size();
    }

private:
    struct Parked {
        WaiterPtr waiter;
        T value;
    };

    void wake_receiver() {
        if (receiver_) std::exchange(receiver_, nullptr)->wake();
    }

    void push(T value) {
        queue_.push_back(std::move(value));
        wake_receiver();
    }

    // Takes the next value; a parked sender moves up into the freed place.
    std::optional<T> pop() {
        if (queue_.empty()) return std::nullopt;
        std::optional<T> v(std::move(queue_.front()));
        queue_.pop_front();
        if (!parked_.empty()) {
            queue_.push_back(std::move(parked_.front().value));
            parked_.front().waiter->wake();
            parked_.pop_front();
        }
        return v;
    }

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::deque<T> queue_;
    std::deque<Parked> parked_;
    WaiterPtr receiver_;
    std::size_t senders_ = 1;
    bool receiver_alive_ = true;
};

}  // namespace detail

template <class T>
class Sender {
public:
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    Sender(const Sender& other) : state_(other.state_) {
        if (state_) state_->add_sender();
    }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() {
        if (state_) state_->drop_sender();
    }

    // Waits for room, then queues `value`. Fails with "channel closed" once
    // the receiver is gone (the value is dropped).
    boost::asio::awaitable<Status> send(T value) {
        auto state = state_;
        auto sent = state->send(state, std::move(value));
        co_return co_await std::move(sent);
    }

    bool is_closed() const { return !state_->receiver_alive(); }

private:
    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
public:
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            if (state_) state_->drop_receiver();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Receiver() {
        if (state_) state_->drop_receiver();
    }

    // The next value, or nothing once every sender is gone and the queue is
    // empty.
    boost::asio::awaitable<std::optional<T>> recv() {
        auto state = state_;
        auto received = state->recv(state);
        co_return co_await std::move(received);
    }

    // Values queued or waiting to be queued.
    std::size_t size() const { return state_->size(); }

private:
    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
struct Channel {
    Sender<T> sender;
    Receiver<T> receiver;
};

// A channel that queues up to `capacity` values (at least one).
template <class T>
Channel<T> make_channel(std::size_t capacity) {
    auto state = std::make_shared<detail::ChannelState<T>>(capacity);
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace holvex::core
