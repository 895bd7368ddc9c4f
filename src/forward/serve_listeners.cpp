/*
 * Runs the accept loop of a forward's listeners inside a JobSet capped at a job limit. Each pass
 * waits for a free slot, takes a connection already waiting on some listener without blocking, and
 * spawns a job for it. When no connection is waiting, it waits for any listener to become
 * readable. The loop and every job share one Serving record. The first error from an accept, a
 * wait or a job is stored there and cancels the listeners' waits, which ends the loop, and
 * serve_listeners returns that error.
 */
#include "forward/serve_listeners.hpp"

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <utility>

#include "core/task.hpp"
#include "platform/close_on_exec_socket.hpp"

namespace holvex_desktop::forward {

namespace asio = boost::asio;
using asio::ip::tcp;
using holvex::core::Error;
using holvex::core::fail;
using holvex::core::Result;
using holvex::core::Status;

namespace {

// What the accepting and the jobs share; it outlives every job.
struct Serving {
    // Borrowed from the caller, who keeps ownership of the acceptors.
    std::vector<tcp::acceptor>& listeners;
    ConnectionJob make_job;
    // Set only by the first stop; errors that come later are dropped.
    std::optional<Error> failure;

    // The first failure wins; cancelling the listeners' waits wakes the accepting.
    void stop(Error error) {
        if (!failure) failure = std::move(error);
        // Errors from cancel are ignored, since the serving is ending anyway.
        boost::system::error_code ignored;
        for (auto& listener : listeners) listener.cancel(ignored);
    }
};

// A job that succeeds simply ends; only a failed job stops the serving.
asio::awaitable<void> run_job(Serving& serving, asio::awaitable<Status> job) {
    auto outcome = co_await std::move(job);
    if (!outcome) serving.stop(std::move(outcome).error());
}

struct Accepted {
    std::size_t listener;
    tcp::socket socket;
};

// A connection already waiting on one of the listeners, looked for from
// `next` on so that a busy listener cannot starve the others.
Result<std::optional<Accepted>> take_waiting(std::vector<tcp::acceptor>& listeners, std::size_t& next) {
    // The search rotates. With 3 listeners and next at 2 the order is 2, 0, 1, and a hit on
    // listener 0 moves next to 1.
    for (std::size_t k = 0; k < listeners.size(); ++k) {
        const std::size_t i = (next + k) % listeners.size();
        auto socket = holvex::platform::accept_close_on_exec(listeners[i]);
        // An accept error fails the whole call, while an empty result only means that this
        // listener had nothing waiting.
        if (!socket) return fail(socket.error().message());
        if (!*socket) continue;
        next = (i + 1) % listeners.size();
        return Accepted{i, std::move(**socket)};
    }
    return std::nullopt;
}

// Waits until some listener has a connection waiting (or the waits are
// cancelled). Waiting for readiness instead of accepting means a cancelled
// wait loses no connection.
asio::awaitable<Status> wait_for_connection(std::vector<tcp::acceptor>& listeners) {
    using Wait = decltype(std::declval<tcp::acceptor&>().async_wait(tcp::acceptor::wait_read, asio::deferred));
    // One deferred readiness wait per listener. wait_for_one finishes the group at the first
    // completion and cancels the other waits.
    std::vector<Wait> waits;
    waits.reserve(listeners.size());
    for (auto& listener : listeners) waits.push_back(listener.async_wait(tcp::acceptor::wait_read, asio::deferred));
    auto any = asio::experimental::make_parallel_group(std::move(waits))
                   .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    auto [order, errors] = co_await std::move(any);
    for (const auto& ec : errors)
        if (ec && ec != asio::error::operation_aborted) co_return fail(ec.message());
    co_return Status{};
}

asio::awaitable<void> accept_connections(Serving& serving, holvex::core::JobSet& jobs) {
    std::size_t next = 0;
    for (;;) {
        auto slot_free = jobs.wait_for_slot();
        // The slot is taken before any listener is polled, so while the limit is reached new
        // clients stay in the backlogs.
        co_await std::move(slot_free);
        // A job that failed, or a stop that came during the slot wait, ends the loop here.
        if (serving.failure) co_return;
        auto waiting = take_waiting(serving.listeners, next);
        if (!waiting) {
            serving.stop(std::move(waiting).error());
            co_return;
        }
        if (*waiting) {
            auto job = serving.make_job((*waiting)->listener, std::move((*waiting)->socket));
            auto starting = jobs.spawn(run_job(serving, std::move(job)));
            // After spawning, the loop goes back to look for another waiting connection before it
            // waits again.
            co_await std::move(starting);
            continue;
        }
        auto waited = wait_for_connection(serving.listeners);
        // A wait that succeeded, including one cancelled by stop, loops back, and the failure
        // check after the next slot wait ends the loop.
        if (auto ready = co_await std::move(waited); !ready) {
            serving.stop(std::move(ready).error());
            co_return;
        }
    }
}

}  // namespace

asio::awaitable<Status> serve_listeners(std::vector<tcp::acceptor>& listeners, std::size_t job_limit,
                                        ConnectionJob job) {
    if (listeners.empty()) co_return Status{};
    for (auto& listener : listeners) {
        boost::system::error_code ec;
        // take_waiting needs non-blocking listeners so that accepting on one with nothing waiting
        // returns at once instead of blocking.
        listener.non_blocking(true, ec);
        if (ec) co_return fail(ec.message());
    }
    Serving serving{listeners, std::move(job), std::nullopt};
    auto serving_all = holvex::core::with_jobs(
        job_limit, [&serving](holvex::core::JobSet& jobs) { return accept_connections(serving, jobs); });
    co_await std::move(serving_all);
    // The loop returns only after a stop, so this always reports an error; the fallback text
    // covers an end with none recorded.
    co_return fail(serving.failure.value_or(Error("the forward stopped accepting")));
}

}  // namespace holvex_desktop::forward
