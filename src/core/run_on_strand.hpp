#pragma once

// Runs a coroutine on a strand for a caller on another executor (an SSH
// session's, a port-forward's), passing the caller's cancellation on to it; a
// caller on that strand runs it in place.
//
// Asio 1.81's co_spawn forwards a cancellation from another executor with a
// pointer into its completion handler, which the operation's completion may
// already have freed (a crash when a forward is aborted mid-read). Here the
// cancellation is posted to the strand and delivered there only while the
// operation still runs.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <utility>

namespace holvex::core {

using Strand = boost::asio::strand<boost::asio::any_io_executor>;

// The caller's own strand when it runs on one (a task does), else a new one:
// an object made on it (a session, a port-forward) and the code using it then
// share one strand and call each other directly.
inline Strand strand_of(const boost::asio::any_io_executor& ex) {
    if (const auto* strand = ex.target<Strand>()) return *strand;
    return boost::asio::make_strand(ex);
}

namespace detail {

// Touched on the strand only.
struct StrandCancellation {
    boost::asio::cancellation_signal signal;
    bool done = false;
};

template <class T>
boost::asio::awaitable<T> marking_done(std::shared_ptr<StrandCancellation> cancellation, boost::asio::awaitable<T> op) {
    struct Done {
        StrandCancellation& c;
        ~Done() { c.done = true; }
    } done{*cancellation};
    co_return co_await std::move(op);
}

}  // namespace detail

template <class T, class Strand>
boost::asio::awaitable<T> run_on_strand(const Strand& strand, boost::asio::awaitable<T> op) {
    // A caller on the strand itself runs the operation directly, cancellation included.
    const auto caller = co_await boost::asio::this_coro::executor;
    if (const auto* own = caller.template target<Strand>(); own && *own == strand) co_return co_await std::move(op);
    auto cancellation = std::make_shared<detail::StrandCancellation>();
    boost::asio::cancellation_state state = co_await boost::asio::this_coro::cancellation_state;
    auto slot = state.slot();
    if (slot.is_connected()) {
        slot.assign([cancellation, strand](boost::asio::cancellation_type type) {
            boost::asio::post(strand, [cancellation, type] {
                if (!cancellation->done) cancellation->signal.emit(type);
            });
        });
    }
    struct ClearSlot {
        boost::asio::cancellation_slot& slot;
        ~ClearSlot() {
            if (slot.is_connected()) slot.clear();
        }
    } clear{slot};
    auto running = boost::asio::co_spawn(
        strand, detail::marking_done(cancellation, std::move(op)),
        boost::asio::bind_cancellation_slot(cancellation->signal.slot(), boost::asio::use_awaitable));
    co_return co_await std::move(running);
}

}  // namespace holvex::core
