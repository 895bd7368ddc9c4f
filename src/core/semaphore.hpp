// An asynchronous counting semaphore: at most `count` holders of a permit at
// once, the others waiting in arrival order, awaited instead of blocked on.
// A permit may be returned on any thread; each woken waiter resumes on its
// own executor. A cancelled wait leaves the queue and lets the next move up.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "core/waiter.hpp"

namespace holvex::core {

// Shared, so that a permit keeps its semaphore alive.
class Semaphore : public std::enable_shared_from_this<Semaphore> {
public:
    class Permit {
    public:
        Permit(Permit&& other) noexcept : semaphore_(std::move(other.semaphore_)) {}
        Permit& operator=(Permit&& other) noexcept {
            if (this != &other) {
                release();
                semaphore_ = std::move(other.semaphore_);
            }
            return *this;
        }
        ~Permit() { release(); }

        // Gives the place back before the permit goes.
        void release() {
            if (semaphore_) std::exchange(semaphore_, nullptr)->release();
        }

    private:
        friend class Semaphore;
        explicit Permit(std::shared_ptr<Semaphore> semaphore) : semaphore_(std::move(semaphore)) {}
        std::shared_ptr<Semaphore> semaphore_;
    };

    static std::shared_ptr<Semaphore> create(std::size_t count) {
        return std::shared_ptr<Semaphore>(new Semaphore(count));
    }
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    boost::asio::awaitable<Permit> acquire();

    // How many acquires are parked (for diagnostics and tests).
    std::size_t waiting() const;

private:
    explicit Semaphore(std::size_t count) : free_(count) {}
    bool try_take();
    void enqueue(detail::WaiterPtr waiter);
    void cancel(const detail::WaiterPtr& waiter);
    void release();
    // Hands free places to the waiters at the front.
    void grant();

    mutable std::mutex mutex_;
    std::size_t free_;
    std::deque<detail::WaiterPtr> queue_;
};

}  // namespace holvex::core
