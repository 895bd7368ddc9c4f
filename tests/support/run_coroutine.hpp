/*
 * Spawns the coroutine that make() returns on a local io_context and runs it on the calling thread
 * until it finishes, then rethrows its exception or returns its value.
 */
#pragma once

// Runs one coroutine to completion on a fresh io_context, for tests.

#include <exception>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace holvex::test {

template <class Make>
auto run_coroutine(Make make) {
    using Awaitable = decltype(make());
    using T = typename Awaitable::value_type;
    boost::asio::io_context io;
    std::optional<T> result;
    std::exception_ptr error;
    boost::asio::co_spawn(io, make(), [&](std::exception_ptr e, T value) {
        error = e;
        if (!e) result.emplace(std::move(value));
    });
    io.run();
    if (error) std::rethrow_exception(error);
    // The value is stored only when no exception came, so this follows the rethrow.
    return std::move(*result);
}

}  // namespace holvex::test
