#pragma once

// The port-forward stream of one pod port: the pod's portforward
// subresource upgraded to a WebSocket with the subprotocol
// v4.channel.k8s.io. Channel 0 carries the port's data both ways, channel 1
// the server's error text; the server opens each channel with a frame that
// holds the port number (two bytes, little-endian). That protocol has no
// half-close: shutting down the writing side only stops writing.
//
// The WebSocket is driven on a strand of its own, so one read and one write
// may be in flight at once from any threads.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/error.hpp"
#include "kube/client.hpp"

namespace holvex::kube {

class PortForward {
public:
    // Opens the port-forward of `pod` in `ns` for `port`. A refused request
    // (no right, no such pod) is an error with the cluster's message.
    static boost::asio::awaitable<core::Result<PortForward>> open(Client client, std::string ns, std::string pod,
                                                                  std::uint16_t port);

    PortForward(PortForward&&) noexcept = default;
    PortForward& operator=(PortForward&&) noexcept = default;
    ~PortForward();  // closes the WebSocket

    // Data from the pod; 0 bytes once the WebSocket has ended.
    boost::asio::awaitable<core::Result<std::size_t>> read_some(boost::asio::mutable_buffer buffer);
    // Sends all of `data` to the pod.
    boost::asio::awaitable<core::Status> write(boost::asio::const_buffer data);
    // No more data goes to the pod; later writes fail.
    void shutdown_write();
    // Reads (and drops) what is left until the WebSocket ends; the outcome is
    // the text of the error channel, or the WebSocket's failure. Not to be
    // called while a read_some is in flight.
    boost::asio::awaitable<core::Status> finish();

    struct Impl;

private:
    explicit PortForward(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<Impl> impl_;
};

}  // namespace holvex::kube
