#pragma once

// Runs a coroutine to completion on an io_context of the test's own thread,
// with a time limit. (run_async.hpp does the same on a real runtime.)

#include <chrono>
#include <optional>
#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace holvex::test {

template <class T>
T run_async(boost::asio::io_context& io, boost::asio::awaitable<T> task,
            std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::optional<T> result;
    std::exception_ptr error;
    boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
        error = e;
        result.emplace(std::move(value));
        io.stop();
    });
    io.restart();
    io.run_for(limit);
    if (error) std::rethrow_exception(error);
    if (!result) throw std::runtime_error("coroutine did not finish in time");
    return std::move(*result);
}

// The same on a fresh io_context; `make` creates the coroutine and outlives it.
template <class Make>
auto run_coroutine(Make make) {
    boost::asio::io_context io;
    return run_async(io, make());
}

}  // namespace holvex::test
