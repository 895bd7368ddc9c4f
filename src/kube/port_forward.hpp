#pragma once

// The port-forward stream of one pod port: the pod's portforward
// subresource upgraded to a WebSocket with the subprotocol
// v4.channel.k8s.io. Channel 0 carries the port's data both ways, channel 1
// the server's error text; the server opens each channel with a frame that
// holds the port number (two bytes, little-endian). That protocol cannot
// carry a half-close, so ending our side ends the stream, as v4 clients do.
//
// The stream completes on the strand of the coroutine that opened it (a
// task's), so that a forward and its WebSocket run on one thread; a caller
// on another executor is served through that strand.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "core/byte_stream.hpp"
#include "core/error.hpp"
#include "kube/client.hpp"

namespace holvex::kube {

class PortForward final : public core::ByteStream {
public:
    // Opens the port-forward of `pod` in `ns` for `port`. A refused request
    // (no right, no such pod) is an error with the cluster's message.
    static boost::asio::awaitable<core::Result<PortForward>> open(Client client, std::string ns, std::string pod,
                                                                  std::uint16_t port);
    // The same on a connection the client has opened already (Client::open_upgrade).
    static boost::asio::awaitable<core::Result<PortForward>> open(UpgradeConnection connection, std::string ns,
                                                                  std::string pod, std::uint16_t port);

    PortForward(PortForward&&) noexcept = default;
    PortForward& operator=(PortForward&&) noexcept = default;
    ~PortForward() override;  // closes the WebSocket

    // Data from the pod. Once the WebSocket has ended: 0, or the text of the
    // error channel (or the WebSocket's failure) as the error.
    boost::asio::awaitable<core::Result<std::size_t>> read_some(std::span<std::uint8_t> buffer) override;
    boost::asio::awaitable<core::Result<std::size_t>> read_into(core::ReadBuffer& buffer) override;
    // Sends all of `data` to the pod.
    boost::asio::awaitable<core::Status> write(core::ByteView data) override;
    // Closes the WebSocket once what was written has gone (the pod would
    // otherwise wait for more forever); reads then give the stream's end and
    // later writes fail.
    boost::asio::awaitable<core::Status> shutdown_write() override;
    boost::asio::awaitable<void> close() override;
    void release_send_buffers() override;

    struct Impl;

private:
    explicit PortForward(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<Impl> impl_;
};

}  // namespace holvex::kube
