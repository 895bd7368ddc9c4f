// An ordered stream of bytes both ways, whatever carries it: a TCP
// connection, an SSH channel, a Kubernetes port-forward. Forwards relay
// between two of them, and an SSH session runs over one.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <cstdint>
#include <span>
#include <tuple>

#include "core/error.hpp"
#include "core/runtime.hpp"

namespace holvex::core {

using ByteView = std::span<const std::uint8_t>;

// The buffer a read fills, owned by the reader. A stream gives it back while
// it waits for bytes to come, so that a quiet stream holds no buffer; asked
// for its space again, the buffer is made anew.
class ReadBuffer {
public:
    virtual ~ReadBuffer() = default;
    virtual std::span<std::uint8_t> space() = 0;
    virtual void release() = 0;
};

// A caller's own span, which is never given back.
class SpanBuffer final : public ReadBuffer {
public:
    explicit SpanBuffer(std::span<std::uint8_t> bytes) : bytes_(bytes) {}
    std::span<std::uint8_t> space() override { return bytes_; }
    void release() override {}

private:
    std::span<std::uint8_t> bytes_;
};

class ByteStream {
public:
    virtual ~ByteStream() = default;
    // Reads at least one byte; 0 once the far end has ended its side. A far
    // end that reports a failure as it ends gives that failure instead.
    virtual awaitable<Result<std::size_t>> read_some(std::span<std::uint8_t> buffer) = 0;
    // The same into `buffer`, released while nothing has come yet. A stream
    // that cannot wait without it keeps it.
    virtual awaitable<Result<std::size_t>> read_into(ReadBuffer& buffer) { return read_some(buffer.space()); }
    // Writes all of `data`.
    virtual awaitable<Status> write(ByteView data) = 0;
    // Writes what can be written at once, without waiting: how many bytes, 0
    // when nothing can. A stream that cannot do this writes nothing.
    virtual Result<std::size_t> write_now(ByteView) { return 0; }
    // Ends our direction after what was written. Reading goes on where the
    // stream can carry a half-close; where it cannot, this ends the stream.
    virtual awaitable<Status> shutdown_write() = 0;
    // Ends both directions at once; an operation in flight ends with it.
    virtual awaitable<void> close() = 0;
    // The most a relay hands to write() at once, for bulk data. Larger
    // writes mean fewer reads of the source, each of which has the kernel
    // acknowledge and wake the source's writer.
    virtual std::size_t largest_write() const { return 256 * 1024; }
    // For a writer that has nothing more to send yet: what sending grew
    // beyond a small size is given back once what was written has gone.
    // From any thread.
    virtual void release_send_buffers() {}
};

// Reads what has come on the non-blocking `socket` into `buffer` at once;
// while nothing has, gives the buffer back and waits for bytes without it.
// The end of the stream is eof.
awaitable<std::tuple<boost::system::error_code, std::size_t>> read_when_readable(boost::asio::ip::tcp::socket& socket,
                                                                                 ReadBuffer& buffer);

// When a TcpStream acknowledges what it has read. A peer using Nagle's
// algorithm holds a small write back until its previous one is acknowledged,
// and a delayed acknowledgement makes it wait up to 40 ms whenever we have
// nothing to send it: an SSH server's window adjustments and channel ends
// come that late unless they are acknowledged at once.
enum class Acknowledge { delayed, at_once };

// A TCP connection, sending small writes at once (no Nagle delay).
class TcpStream final : public ByteStream {
public:
    explicit TcpStream(boost::asio::ip::tcp::socket socket, Acknowledge acknowledge = Acknowledge::delayed);
    awaitable<Result<std::size_t>> read_some(std::span<std::uint8_t> buffer) override;
    awaitable<Result<std::size_t>> read_into(ReadBuffer& buffer) override;
    awaitable<Status> write(ByteView data) override;
    Result<std::size_t> write_now(ByteView data) override;
    awaitable<Status> shutdown_write() override;
    awaitable<void> close() override;

private:
    void acknowledge_read();

    boost::asio::ip::tcp::socket socket_;
    Acknowledge acknowledge_;
};

}  // namespace holvex::core
