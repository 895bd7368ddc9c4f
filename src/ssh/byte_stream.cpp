/*
 * Runs the session's byte stream over a TCP socket with Asio. Reads and writes are awaited, and
 * errors come back as Result or Status values rather than exceptions. write_now returns at once
 * with how much the socket accepted. The constructor makes the socket non-blocking, so write_now's
 * write_some reports would_block instead of waiting.
 */
#include "ssh/byte_stream.hpp"

#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace holvex::ssh {
namespace asio = boost::asio;

TcpStream::TcpStream(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {
    boost::system::error_code ignored;
    // Both options are best effort: a failure goes into `ignored` and the stream is still built.
    socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
    socket_.non_blocking(true, ignored);
}

asio::awaitable<core::Result<std::size_t>> TcpStream::read_some(std::span<std::uint8_t> buffer) {
    boost::system::error_code ec;
    std::size_t n = co_await socket_.async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                                     asio::redirect_error(asio::use_awaitable, ec));
    // End of stream becomes 0 bytes read, the ByteStream signal that the peer ended its side,
    // rather than an error.
    if (ec == asio::error::eof) co_return 0;
    if (ec) co_return core::fail(ec.message());
    co_return n;
}

asio::awaitable<core::Status> TcpStream::write(ByteView data) {
    // async_write would split the data into 64 KiB system calls; one call
    // takes as much as the socket buffer holds.
    while (!data.empty()) {
        boost::system::error_code ec;
        std::size_t n = co_await socket_.async_write_some(asio::buffer(data.data(), data.size()),
                                                          asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return core::fail(ec.message());
        data = data.subspan(n);
    }
    co_return core::Status{};
}

core::Result<std::size_t> TcpStream::write_now(ByteView data) {
    boost::system::error_code ec;
    const std::size_t n = socket_.write_some(asio::buffer(data.data(), data.size()), ec);
    // A full socket buffer is not an error here: 0 tells the caller that nothing could be written
    // now.
    if (ec == asio::error::would_block || ec == asio::error::try_again) return 0;
    if (ec) return core::fail(ec.message());
    return n;
}

asio::awaitable<core::Status> TcpStream::shutdown_write() {
    boost::system::error_code ec;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    if (ec) co_return core::fail(ec.message());
    co_return core::Status{};
}

asio::awaitable<void> TcpStream::close() {
    boost::system::error_code ignored;
    socket_.close(ignored);
    co_return;
}

}  // namespace holvex::ssh
