#pragma once

// Runs a coroutine to completion on an io_context of the test's own thread
// (and, when asked, further threads), with a time limit. (run_async.hpp does
// the same on a real runtime.)

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace holvex::test {

// `threads` threads run `io`, the calling one among them; more than one lets
// the completions of one task run on different threads at once, for code that
// must stand that.
template <class T>
T run_async(boost::asio::io_context& io, boost::asio::awaitable<T> task,
            std::chrono::seconds limit = std::chrono::seconds(60), std::size_t threads = 1) {
    std::optional<T> result;
    std::exception_ptr error;
    boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
        error = e;
        result.emplace(std::move(value));
        io.stop();
    });
    io.restart();
    std::vector<std::thread> helpers;
    for (std::size_t i = 1; i < threads; ++i) helpers.emplace_back([&io, limit] { io.run_for(limit); });
    io.run_for(limit);
    for (auto& helper : helpers) helper.join();
    if (error) std::rethrow_exception(error);
    if (!result) throw std::runtime_error("coroutine did not finish in time");
    return std::move(*result);
}

// The same on a fresh io_context; `make` creates the coroutine and outlives it.
template <class Make>
auto run_coroutine(Make make, std::chrono::seconds limit = std::chrono::seconds(60), std::size_t threads = 1) {
    boost::asio::io_context io;
    return run_async(io, make(), limit, threads);
}

}  // namespace holvex::test
