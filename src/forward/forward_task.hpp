#pragma once

// The task of one running forward item, whatever its kind: connect once,
// bind one listener per address in order, report the forward active, then
// carry every accepted connection to its upstream, at most 100 at a time,
// until an accept fails or a connection's upstream cannot be opened; then
// close everything and report that error. An aborted task reports nothing.
// A kind plugs in its connection (an SSH session, a cluster client) and how
// one connection's upstream is opened.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/byte_stream.hpp"
#include "core/error.hpp"
#include "forward/listener.hpp"
#include "forward/status.hpp"

namespace holvex_desktop::forward {

// The upstream of one accepted connection: the stream to relay it to, or the
// failure that ends this connection alone (a pod's port-forward refused).
using ConnectionUpstream = holvex::core::Result<std::unique_ptr<holvex::core::ByteStream>>;

// A kind's side of a forward, once connected.
class Upstreams {
public:
    virtual ~Upstreams() = default;
    // The upstream of a connection accepted by listener number `listener`.
    // An error here ends the whole forward (a refused channel, a service
    // that cannot be resolved).
    virtual boost::asio::awaitable<holvex::core::Result<ConnectionUpstream>> open(std::size_t listener) = 0;
    // How one connection ended, unless the forward dropped it: the failure
    // of its upstream or of its relay, or success.
    virtual void ended(const holvex::core::Status& outcome) = 0;
    // Once serving is over, before the final status.
    virtual boost::asio::awaitable<void> close() = 0;
};

// A kind's connection step; its failure is the forward's connection error.
using ConnectUpstreams = std::function<boost::asio::awaitable<holvex::core::Result<std::unique_ptr<Upstreams>>>()>;

boost::asio::awaitable<void> run_forward_task(std::string id, std::vector<listener::ListenAddress> listeners,
                                              ConnectUpstreams connect, ForwardStatusSender status);

}  // namespace holvex_desktop::forward
