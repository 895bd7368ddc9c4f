// The suspension point shared by our own awaitables (lock, channels, task
// join, blocking calls): a coroutine parks a Waiter with the primitive, which
// later wakes it on the coroutine's own executor. Cancellation of the awaiting
// coroutine reaches the primitive, which must unlink the waiter and wake it
// with operation_aborted so that an aborted task never stays parked.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <tuple>
#include <utility>

namespace holvex::core::detail {

using boost::system::error_code;

class Waiter {
public:
    explicit Waiter(std::move_only_function<void(error_code)> resume) : resume_(std::move(resume)) {}

    // Resumes the parked coroutine (posted to its executor). Only the first
    // call has an effect, so a grant racing with a cancellation is harmless.
    bool wake(error_code ec = {}) {
        if (woken_.exchange(true, std::memory_order_acq_rel)) return false;
        auto resume = std::move(resume_);
        resume(ec);
        return true;
    }

private:
    std::atomic<bool> woken_{false};
    std::move_only_function<void(error_code)> resume_;
};

using WaiterPtr = std::shared_ptr<Waiter>;

// Parks the calling coroutine. `enqueue(WaiterPtr)` hands the waiter to the
// primitive (which may wake it at once). `cancel(WaiterPtr)` runs when the
// coroutine is cancelled while parked. Returns the code the waiter was woken
// with; operation_aborted is thrown instead, which unwinds an aborted task.
template <class Enqueue, class Cancel>
boost::asio::awaitable<error_code> suspend(Enqueue enqueue, Cancel cancel) {
    // Built outside the co_await expression: g++ 12 may destroy temporaries of
    // a co_await expression twice.
    auto parked = boost::asio::async_initiate<const decltype(boost::asio::as_tuple(boost::asio::use_awaitable))&,
                                                     void(error_code)>(
        [enqueue = std::move(enqueue), cancel = std::move(cancel)](auto handler) mutable {
            auto slot = boost::asio::get_associated_cancellation_slot(handler);
            auto work = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                            boost::asio::execution::outstanding_work.tracked);
            auto waiter = std::make_shared<Waiter>([handler = std::move(handler), work, slot](error_code ec) mutable {
                boost::asio::post(work, [handler = std::move(handler), slot, ec]() mutable {
                    // Runs on the coroutine's executor, where the slot is used.
                    if (slot.is_connected()) slot.clear();
                    std::move(handler)(ec);
                });
            });
            if (slot.is_connected()) {
                slot.assign([weak = std::weak_ptr<Waiter>(waiter), cancel = std::move(cancel)](
                                boost::asio::cancellation_type) mutable {
                    if (auto w = weak.lock()) cancel(std::move(w));
                });
            }
            enqueue(std::move(waiter));
        },
        boost::asio::as_tuple(boost::asio::use_awaitable));
    auto [ec] = co_await std::move(parked);
    if (ec == boost::asio::error::operation_aborted) throw boost::system::system_error(ec);
    co_return ec;
}

// Cancellation for waiters that live outside any queue.
inline void wake_aborted(const WaiterPtr& w) { w->wake(boost::asio::error::operation_aborted); }

}  // namespace holvex::core::detail
