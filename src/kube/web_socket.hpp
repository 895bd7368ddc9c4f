#pragma once

// A WebSocket client over a Wire, as much of the protocol as a Kubernetes
// stream needs: the upgrade request, binary messages read piece by piece as
// they arrive (a message may be of any size), our frames masked, pings
// answered and the closing handshake.
//
// One reader and any number of writers may use it at once, on one strand.

#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "core/byte_stream.hpp"
#include "core/error.hpp"
#include "core/raw_bytes.hpp"
#include "kube/wire.hpp"

namespace holvex::kube {

struct UpgradeRequest {
    std::string host;           // Host header
    std::string target;         // path and query
    std::string authorization;  // Authorization header, or empty
    std::string subprotocol;
};

// Why the upgrade did not happen: the server's answer when it gave one
// (status 0 when not), else `failure`.
struct UpgradeRefusal {
    unsigned status = 0;
    std::string reason;
    std::string body;
    std::string failure;
};

class WebSocket {
public:
    static boost::asio::awaitable<std::expected<WebSocket, UpgradeRefusal>> open(std::unique_ptr<Wire> wire,
                                                                                 UpgradeRequest request);

    // The subprotocol the server chose, or empty.
    const std::string& subprotocol() const { return subprotocol_; }

    // Starts the next message: true, or false once the server has closed.
    boost::asio::awaitable<core::Result<bool>> next_message();
    // Bytes of the current message; 0 at its end.
    boost::asio::awaitable<core::Result<std::size_t>> read_some(std::span<std::uint8_t> buffer);
    // Whether reading on (the current message, or the next frame) finds
    // bytes that are here already.
    bool ready() const;
    // Until bytes from the server are here, holding no buffer meanwhile.
    boost::asio::awaitable<void> wait_readable();
    // One binary message: `head` then `body`.
    boost::asio::awaitable<core::Status> write(core::ByteView head, core::ByteView body);
    // Gives back what frames grew beyond a small size, once what was
    // written has gone.
    void release_send_buffers();
    // Our half of the closing handshake; reading goes on to the server's.
    boost::asio::awaitable<core::Status> close();
    // Ends every operation in flight at once.
    void abort() { wire_->close(); }

private:
    explicit WebSocket(std::unique_ptr<Wire> wire);

    struct Frame {
        std::uint8_t opcode = 0;
        bool fin = false;
        std::uint64_t size = 0;
    };

    std::size_t buffered() const { return in_end_ - in_begin_; }
    bool header_buffered() const;
    boost::asio::awaitable<core::Status> fill(std::size_t at_least);
    boost::asio::awaitable<core::Result<Frame>> next_frame();
    boost::asio::awaitable<core::Status> answer_control(const Frame& frame);
    boost::asio::awaitable<core::Status> send(std::uint8_t opcode, core::ByteView head, core::ByteView body,
                                              core::RawBytes& out);

    std::unique_ptr<Wire> wire_;
    std::string subprotocol_;
    core::RawBytes in_;  // bytes from the server, in_begin_ to in_end_ not taken yet
    std::size_t in_begin_ = 0, in_end_ = 0;
    std::uint64_t frame_left_ = 0;  // of the current data frame
    bool frame_fin_ = true;
    bool in_message_ = false;
    bool close_sent_ = false;
    bool close_received_ = false;
    core::RawBytes data_out_, control_out_;
    // Fresh masking keys, drawn many at a time.
    std::array<std::uint8_t, 256> mask_keys_{};
    std::size_t mask_keys_at_ = 256;
};

}  // namespace holvex::kube
