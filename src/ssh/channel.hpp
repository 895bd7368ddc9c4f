#pragma once

// A channel of a session. It keeps its session in service while it is held;
// dropping it closes it.

#include <memory>
#include <span>

#include <boost/asio/awaitable.hpp>

#include "core/error.hpp"
#include "ssh/byte_stream.hpp"
#include "ssh/wire.hpp"

namespace holvex::ssh {

class SessionCore;
struct SessionUse;
struct ChannelState;

class Channel {
public:
    Channel() = default;
    Channel(std::shared_ptr<SessionUse> use, std::shared_ptr<ChannelState> state);
    ~Channel();
    Channel(Channel&&) noexcept = default;
    Channel& operator=(Channel&&) noexcept;

    // Reads at least one byte; 0 when the server sent EOF or closed the channel.
    boost::asio::awaitable<core::Result<std::size_t>> read_some(std::span<std::uint8_t> buffer);
    // Sends all of `data`, waiting for the server's window as needed.
    boost::asio::awaitable<core::Status> write(ByteView data);
    boost::asio::awaitable<core::Status> send_eof();
    boost::asio::awaitable<void> close();

    // The channel as a byte stream, e.g. to run another session over it.
    static std::unique_ptr<ByteStream> into_stream(Channel channel);

private:
    void release();
    std::shared_ptr<SessionUse> use_;
    std::shared_ptr<ChannelState> state_;
};

}  // namespace holvex::ssh
