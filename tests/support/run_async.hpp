// Runs a coroutine on a real runtime from a test's thread, bounded in time so
// that a bug fails the test instead of hanging it.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <type_traits>

#include "core/runtime.hpp"

namespace holvex::test {

inline constexpr std::chrono::seconds async_limit{10};

// Waits for `f`; on timeout records a failure and shuts the runtime down so
// that nothing still running touches the test's objects.
template <class T>
bool wait_or_fail(holvex::core::Runtime& rt, std::future<T>& f, std::chrono::milliseconds limit = async_limit) {
    if (f.wait_for(limit) == std::future_status::ready) return true;
    ADD_FAILURE() << "timed out waiting for a coroutine";
    rt.shutdown();
    return false;
}

// The coroutine's value, or nullopt (and a test failure) on timeout.
template <class T>
std::optional<T> run_for(holvex::core::Runtime& rt, holvex::core::awaitable<T> a,
                         std::chrono::milliseconds limit = async_limit) {
    auto f = boost::asio::co_spawn(boost::asio::make_strand(rt.executor()), std::move(a), boost::asio::use_future);
    if (!wait_or_fail(rt, f, limit)) return std::nullopt;
    return f.get();
}

inline bool run_for(holvex::core::Runtime& rt, holvex::core::awaitable<void> a,
                    std::chrono::milliseconds limit = async_limit) {
    auto f = boost::asio::co_spawn(boost::asio::make_strand(rt.executor()), std::move(a), boost::asio::use_future);
    if (!wait_or_fail(rt, f, limit)) return false;
    f.get();
    return true;
}

inline holvex::core::awaitable<void> sleep_for(std::chrono::milliseconds d) {
    boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, d);
    co_await t.async_wait(boost::asio::use_awaitable);
}

// Polls `condition` every millisecond until it holds; false after `limit`.
inline holvex::core::awaitable<bool> eventually(std::function<bool()> condition,
                                                std::chrono::milliseconds limit = async_limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) co_return false;
        co_await sleep_for(std::chrono::milliseconds(1));
    }
    co_return true;
}

// The same from the test's own thread, for a condition that itself runs
// coroutines and so must never block a worker.
inline bool poll_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = async_limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace holvex::test
