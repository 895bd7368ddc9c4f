#pragma once

// The serving stage of a forward task: the connections accepted by all of its
// listeners, each handled by a job driven inside the task, at most a limit of
// jobs at a time. While the limit is reached no listener is polled, so further
// clients wait in the listeners' backlogs.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <functional>
#include <vector>

#include "core/error.hpp"

namespace holvex_desktop::forward {

// The jobs of one forward item at a time, over all its listeners.
inline constexpr std::size_t max_connection_jobs = 100;

// Makes the job for a connection accepted by listener number `listener`. A job
// that fails ends the serving with its error.
using ConnectionJob =
    std::function<boost::asio::awaitable<holvex::core::Status>(std::size_t listener, boost::asio::ip::tcp::socket)>;

// Serves until an accept fails or a job fails, and returns that error; the
// jobs still running are dropped (their sockets closed) before it returns.
// Without listeners it returns success at once. Must run on a strand (a
// task's executor). The listeners stay open: the caller owns them.
boost::asio::awaitable<holvex::core::Status> serve_listeners(std::vector<boost::asio::ip::tcp::acceptor>& listeners,
                                                             std::size_t job_limit, ConnectionJob job);

}  // namespace holvex_desktop::forward
