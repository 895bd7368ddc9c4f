#pragma once

// Carries one forwarded connection: bytes both ways between the local client
// and its upstream (an SSH channel, a pod's port-forward) until both
// directions have ended. A direction ends at its source's end of stream,
// which ends its destination's writing side while the other direction goes
// on; an error in either direction closes both streams at once and is the
// outcome.

#include <boost/asio/awaitable.hpp>

#include "core/byte_stream.hpp"
#include "core/error.hpp"

namespace holvex_desktop::forward {

boost::asio::awaitable<holvex::core::Status> relay(holvex::core::ByteStream& local, holvex::core::ByteStream& upstream);

}  // namespace holvex_desktop::forward
