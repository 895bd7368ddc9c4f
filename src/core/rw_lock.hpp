// An asynchronous read-write lock holding a value: many readers or one
// writer, awaited instead of blocked on, and safe to hold across co_await.
//
// Waiters are served in arrival order: a waiting writer holds back readers
// that come after it, and the readers queued behind a writer all enter
// together once it leaves, so neither side can starve the other. A guard may
// be released on any thread; each woken waiter resumes on its own executor.
// A cancelled acquire leaves the queue and lets the ones behind it move up.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "core/waiter.hpp"

namespace holvex::core {

namespace detail {

class RwLockCore {
public:
    bool try_read();
    bool try_write();
    boost::asio::awaitable<void> acquire(bool write);
    void release_read();
    void release_write();
    std::size_t waiting() const;

private:
    struct Entry {
        WaiterPtr waiter;
        bool write;
    };

    bool readable() const { return !writer_ && queue_.empty(); }
    bool writable() const { return !writer_ && readers_ == 0 && queue_.empty(); }
    void enqueue(WaiterPtr waiter, bool write);
    void cancel(const WaiterPtr& waiter);
    // Hands the lock to the waiters at the front that may now enter.
    void grant();

    mutable std::mutex mutex_;
    std::size_t readers_ = 0;
    bool writer_ = false;
    std::deque<Entry> queue_;
};

}  // namespace detail

// The lock must outlive its guards and its waiters.
template <class T>
class RwLock {
public:
    class ReadGuard {
    public:
        ReadGuard(ReadGuard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
        ReadGuard& operator=(ReadGuard&& other) noexcept {
            if (this != &other) {
                release();
                lock_ = std::exchange(other.lock_, nullptr);
            }
            return *this;
        }
        ~ReadGuard() { release(); }

        const T& operator*() const { return lock_->value_; }
        const T* operator->() const { return &lock_->value_; }

    private:
        friend class RwLock;
        explicit ReadGuard(RwLock* lock) : lock_(lock) {}
        void release() {
            if (lock_) std::exchange(lock_, nullptr)->core_.release_read();
        }
        RwLock* lock_;
    };

    class WriteGuard {
    public:
        WriteGuard(WriteGuard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
        WriteGuard& operator=(WriteGuard&& other) noexcept {
            if (this != &other) {
                release();
                lock_ = std::exchange(other.lock_, nullptr);
            }
            return *this;
        }
        ~WriteGuard() { release(); }

        T& operator*() const { return lock_->value_; }
        T* operator->() const { return &lock_->value_; }

    private:
        friend class RwLock;
        explicit WriteGuard(RwLock* lock) : lock_(lock) {}
        void release() {
            if (lock_) std::exchange(lock_, nullptr)->core_.release_write();
        }
        RwLock* lock_;
    };

    RwLock() = default;
    explicit RwLock(T value) : value_(std::move(value)) {}
    RwLock(const RwLock&) = delete;
    RwLock& operator=(const RwLock&) = delete;

    boost::asio::awaitable<ReadGuard> read() {
        auto acquired = core_.acquire(false);
        co_await std::move(acquired);
        co_return ReadGuard(this);
    }

    boost::asio::awaitable<WriteGuard> write() {
        auto acquired = core_.acquire(true);
        co_await std::move(acquired);
        co_return WriteGuard(this);
    }

    std::optional<ReadGuard> try_read() {
        if (!core_.try_read()) return std::nullopt;
        return ReadGuard(this);
    }

    std::optional<WriteGuard> try_write() {
        if (!core_.try_write()) return std::nullopt;
        return WriteGuard(this);
    }

    // How many acquires are parked (for diagnostics and tests).
    std::size_t waiting() const { return core_.waiting(); }

private:
    detail::RwLockCore core_;
    T value_{};
};

}  // namespace holvex::core
