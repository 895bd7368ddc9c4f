#pragma once

// The ordered byte stream a session's transport runs over: a TCP connection,
// or a channel of another session (a hop chain).

#include <cstddef>
#include <memory>
#include <span>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/error.hpp"
#include "ssh/wire.hpp"

namespace holvex::ssh {

class ByteStream {
public:
    virtual ~ByteStream() = default;
    // Reads at least one byte; 0 means the peer ended its side.
    virtual boost::asio::awaitable<core::Result<std::size_t>> read_some(std::span<std::uint8_t> buffer) = 0;
    // Writes all of `data`.
    virtual boost::asio::awaitable<core::Status> write(ByteView data) = 0;
    // Writes what can be written at once, without waiting: how many bytes,
    // 0 when nothing can. A stream that cannot do this writes nothing.
    virtual core::Result<std::size_t> write_now(ByteView) { return 0; }
    // Ends our direction; reading stays possible.
    virtual boost::asio::awaitable<core::Status> shutdown_write() = 0;
    virtual boost::asio::awaitable<void> close() = 0;
};

class TcpStream final : public ByteStream {
public:
    explicit TcpStream(boost::asio::ip::tcp::socket socket);
    boost::asio::awaitable<core::Result<std::size_t>> read_some(std::span<std::uint8_t> buffer) override;
    boost::asio::awaitable<core::Status> write(ByteView data) override;
    core::Result<std::size_t> write_now(ByteView data) override;
    boost::asio::awaitable<core::Status> shutdown_write() override;
    boost::asio::awaitable<void> close() override;

private:
    boost::asio::ip::tcp::socket socket_;
};

}  // namespace holvex::ssh
