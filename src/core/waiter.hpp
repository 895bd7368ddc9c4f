// The suspension point shared by our own awaitables (lock, channels, task
// join, blocking calls): a coroutine parks a Waiter with the primitive, which
// later wakes it on the coroutine's own executor. Cancellation of the awaiting
// coroutine reaches the primitive, which must unlink the waiter and wake it
// with operation_aborted so that an aborted task never stays parked. An
// event loop that ends with coroutines still parked destroys them, as it does
// its own pending operations: a parked coroutine may own the very primitive it
// waits on, and would otherwise keep itself alive.
#pragma once

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

namespace holvex::core::detail {

class Waiter {
public:
    explicit Waiter(std::move_only_function<void(boost::system::error_code)> resume) : resume_(std::move(resume)) {}

    // Resumes the parked coroutine (posted to its executor). Only the first
    // call has an effect, so a grant racing with a cancellation is harmless.
    bool wake(boost::system::error_code ec = {}) {
        if (woken_.exchange(true, std::memory_order_acq_rel)) return false;
        auto resume = std::move(resume_);
        resume(ec);
        return true;
    }

    // Destroys the parked coroutine without resuming it.
    void drop() {
        if (woken_.exchange(true, std::memory_order_acq_rel)) return;
        auto resume = std::move(resume_);
    }

private:
    std::atomic<bool> woken_{false};
    std::move_only_function<void(boost::system::error_code)> resume_;
};

using WaiterPtr = std::shared_ptr<Waiter>;

// The waiters parked on one event loop, dropped when the loop shuts down.
class ParkedWaiters final : public boost::asio::execution_context::service {
public:
    static inline boost::asio::execution_context::id id;
    explicit ParkedWaiters(boost::asio::execution_context& context) : service(context) {}

    void add(const WaiterPtr& waiter) {
        const std::lock_guard lock(mutex_);
        if (waiters_.size() >= prune_at_) {
            std::erase_if(waiters_, [](const std::weak_ptr<Waiter>& w) { return w.expired(); });
            prune_at_ = std::max<std::size_t>(64, 2 * waiters_.size());
        }
        waiters_.push_back(waiter);
    }

private:
    void shutdown() override {
        // Dropping one coroutine may drop others, or park new ones.
        for (;;) {
            std::vector<std::weak_ptr<Waiter>> parked;
            {
                const std::lock_guard lock(mutex_);
                parked.swap(waiters_);
            }
            if (parked.empty()) return;
            for (auto& weak : parked)
                if (auto waiter = weak.lock()) waiter->drop();
        }
    }

    std::mutex mutex_;
    std::vector<std::weak_ptr<Waiter>> waiters_;
    std::size_t prune_at_ = 64;
};

// Parks the calling coroutine. `enqueue(WaiterPtr)` hands the waiter to the
// primitive (which may wake it at once). `cancel(WaiterPtr)` runs when the
// coroutine is cancelled while parked. Returns the code the waiter was woken
// with; operation_aborted is thrown instead, which unwinds an aborted task.
template <class Enqueue, class Cancel>
boost::asio::awaitable<boost::system::error_code> suspend(Enqueue enqueue, Cancel cancel) {
    // Built outside the co_await expression: g++ 12 may destroy temporaries of
    // a co_await expression twice.
    auto parked = boost::asio::async_initiate<const decltype(boost::asio::as_tuple(boost::asio::use_awaitable))&,
                                              void(boost::system::error_code)>(
        [enqueue = std::move(enqueue), cancel = std::move(cancel)](auto handler) mutable {
            auto slot = boost::asio::get_associated_cancellation_slot(handler);
            auto work = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                            boost::asio::execution::outstanding_work.tracked);
            auto waiter = std::make_shared<Waiter>(
                [handler = std::move(handler), work, slot](boost::system::error_code ec) mutable {
                    boost::asio::post(work, [handler = std::move(handler), slot, ec]() mutable {
                        // Runs on the coroutine's executor, where the slot is used.
                        if (slot.is_connected()) slot.clear();
                        std::move(handler)(ec);
                    });
                });
            if (slot.is_connected()) {
                slot.assign([weak = std::weak_ptr<Waiter>(waiter),
                             cancel = std::move(cancel)](boost::asio::cancellation_type) mutable {
                    if (auto w = weak.lock()) cancel(std::move(w));
                });
            }
            boost::asio::use_service<ParkedWaiters>(boost::asio::query(work, boost::asio::execution::context))
                .add(waiter);
            enqueue(std::move(waiter));
        },
        boost::asio::as_tuple(boost::asio::use_awaitable));
    auto [ec] = co_await std::move(parked);
    if (ec == boost::asio::error::operation_aborted) throw boost::system::system_error(ec);
    co_return ec;
}

// Cancellation for waiters that live outside any queue.
inline void wake_aborted(const WaiterPtr& w) {
    w->wake(boost::asio::error::operation_aborted);
}

}  // namespace holvex::core::detail
