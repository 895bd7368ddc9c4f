/*
 * Wraps a TCP connection as a ByteStream. The socket is put in non-blocking mode, so
 * read_when_readable and write_now can try a system call at once and learn when nothing is ready.
 * The other operations go through Asio's asynchronous calls. Reads turn the end of the stream into
 * 0 and, with Acknowledge::at_once, ask for a quick acknowledgement after each one.
 */
#include "core/byte_stream.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>

namespace holvex::core {

TcpStream::TcpStream(boost::asio::ip::tcp::socket socket, Acknowledge acknowledge)
    : socket_(std::move(socket)), acknowledge_(acknowledge) {
    // A failure to set either option is ignored, and the stream is used as it is.
    boost::system::error_code ignored;
    socket_.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
    // Without this, the synchronous read_some and write_some calls below would block the thread
    // instead of reporting would_block.
    socket_.non_blocking(true, ignored);
}

// The kernel turns quick acknowledgements off again as data goes both ways,
// so they are asked for after every read; this also sends the pending one.
void TcpStream::acknowledge_read() {
    if (acknowledge_ != Acknowledge::at_once) return;
    using QuickAck = boost::asio::detail::socket_option::boolean<IPPROTO_TCP, TCP_QUICKACK>;
    boost::system::error_code ignored;
    socket_.set_option(QuickAck(true), ignored);
}

awaitable<Result<std::size_t>> TcpStream::read_some(std::span<std::uint8_t> buffer) {
    auto [ec, n] = co_await socket_.async_read_some(boost::asio::buffer(buffer.data(), buffer.size()), use_tuple);
    if (ec == boost::asio::error::eof) co_return 0;
    if (ec) co_return fail(ec.message());
    acknowledge_read();
    co_return n;
}

awaitable<std::tuple<boost::system::error_code, std::size_t>> read_when_readable(boost::asio::ip::tcp::socket& socket,
                                                                                 ReadBuffer& buffer) {
    for (;;) {
        const auto space = buffer.space();
        boost::system::error_code ec;
        const std::size_t n = socket.read_some(boost::asio::buffer(space.data(), space.size()), ec);
        // Success, end of stream and any other error all return here; only "nothing yet" goes on
        // to wait.
        if (ec != boost::asio::error::would_block && ec != boost::asio::error::try_again) co_return std::tuple{ec, n};
        // The buffer is given back before the wait, so a quiet connection holds none; the next
        // space() call makes it again.
        buffer.release();
        auto [wait_ec] = co_await socket.async_wait(boost::asio::ip::tcp::socket::wait_read, use_tuple);
        if (wait_ec) co_return std::tuple{wait_ec, std::size_t{0}};
    }
}

awaitable<Result<std::size_t>> TcpStream::read_into(ReadBuffer& buffer) {
    auto [ec, n] = co_await read_when_readable(socket_, buffer);
    if (ec == boost::asio::error::eof) co_return 0;
    if (ec) co_return fail(ec.message());
    acknowledge_read();
    co_return n;
}

awaitable<Status> TcpStream::write(ByteView data) {
    // async_write would split the data into 64 KiB system calls; one call
    // takes as much as the socket buffer holds.
    while (!data.empty()) {
        // Each call may take only part of the data, so the loop moves past what was sent until
        // nothing is left.
        auto [ec, n] = co_await socket_.async_write_some(boost::asio::buffer(data.data(), data.size()), use_tuple);
        if (ec) co_return fail(ec.message());
        data = data.subspan(n);
    }
    co_return Status{};
}

Result<std::size_t> TcpStream::write_now(ByteView data) {
    boost::system::error_code ec;
    const std::size_t n = socket_.write_some(boost::asio::buffer(data.data(), data.size()), ec);
    // A full socket buffer is not a failure here: it is reported as 0 bytes written.
    if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again) return 0;
    if (ec) return fail(ec.message());
    return n;
}

awaitable<Status> TcpStream::shutdown_write() {
    boost::system::error_code ec;
    // Only sending ends here. The far end sees the end of the stream, while our reads go on.
    socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
    if (ec) co_return fail(ec.message());
    co_return Status{};
}

awaitable<void> TcpStream::close() {
    boost::system::error_code ignored;
    socket_.close(ignored);
    co_return;
}

}  // namespace holvex::core
