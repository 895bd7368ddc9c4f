#pragma once

// A channel of a session, as a byte stream. It keeps its session in service
// while it is held; dropping it closes it.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <span>

#include "core/byte_stream.hpp"
#include "core/error.hpp"
#include "ssh/wire.hpp"

namespace holvex::ssh {

struct SessionUse;
struct ChannelState;

class Channel final : public core::ByteStream {
public:
    Channel() = default;
    Channel(std::shared_ptr<SessionUse> use, std::shared_ptr<ChannelState> state);
    ~Channel() override;
    Channel(Channel&&) noexcept = default;
    Channel& operator=(Channel&&) noexcept;

    // Reads at least one byte; 0 when the server sent EOF or closed the channel.
    boost::asio::awaitable<core::Result<std::size_t>> read_some(std::span<std::uint8_t> buffer) override;
    boost::asio::awaitable<core::Result<std::size_t>> read_into(core::ReadBuffer& buffer) override;
    // Sends all of `data`, waiting for the server's window as needed.
    boost::asio::awaitable<core::Status> write(ByteView data) override;
    // Sends EOF; the server's data still comes.
    boost::asio::awaitable<core::Status> shutdown_write() override;
    // Bulk data goes out as packets of its own size whatever the write: 1 MiB
    // writes cost clearly less CPU per byte than 256 KiB ones.
    std::size_t largest_write() const override { return 1024 * 1024; }
    boost::asio::awaitable<void> close() override;

private:
    void release();
    std::shared_ptr<SessionUse> use_;
    std::shared_ptr<ChannelState> state_;
};

}  // namespace holvex::ssh
