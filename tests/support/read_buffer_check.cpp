/*
 * A CountingBuffer allocates its 64-byte space on the first space() call after a release and
 * counts releases, so a read that gives its space back while waiting shows up in the count.
 * read_echo_after_release runs the stream's read and a writer together. The writer polls that
 * count and writes "ping" only after a release. Any remaining echo bytes are then read into fresh
 * space until four have arrived or the stream ends.
 */
#include "support/read_buffer_check.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <stdexcept>

#include "core/runtime.hpp"

namespace holvex::test {

namespace asio = boost::asio;

std::span<std::uint8_t> CountingBuffer::space() {
    if (!bytes_) bytes_.emplace(64, std::uint8_t{0});
    return *bytes_;
}

void CountingBuffer::release() {
    bytes_.reset();
    ++releases_;
}

std::string CountingBuffer::text(std::size_t n) const {
    if (!bytes_) return {};
    // The copy is cut to the space's size, so an n above 64 yields at most 64 bytes, and nothing
    // comes back after a release.
    return {reinterpret_cast<const char*>(bytes_->data()), std::min(n, bytes_->size())};
}

namespace {

constexpr std::string_view ping = "ping";

// Writes only once the read has given its buffer back; a read that never
// does fails the check, which cancels the read.
asio::awaitable<core::Status> write_once_released(core::ByteStream& stream, const CountingBuffer& buffer) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (int i = 0; buffer.releases() == 0; ++i) {
        // 10000 polls of 1 ms each bound the wait to about ten seconds.
        if (i == 10000) throw std::runtime_error("the waiting read kept its buffer");
        timer.expires_after(std::chrono::milliseconds(1));
        co_await timer.async_wait(core::use_tuple);
    }
    co_return co_await stream.write({reinterpret_cast<const std::uint8_t*>(ping.data()), ping.size()});
}

}  // namespace

asio::awaitable<core::Result<EchoedRead>> read_echo_after_release(core::ByteStream& stream) {
    using namespace asio::experimental::awaitable_operators;
    CountingBuffer buffer;
    auto [read, written] = co_await (stream.read_into(buffer) && write_once_released(stream, buffer));
    HOLVEX_CO_TRY_VOID(written);
    HOLVEX_CO_TRY(const std::size_t n, read);
    EchoedRead out{buffer.text(n), buffer.releases()};
    // The rest of the echo, should it come in pieces.
    while (out.echoed.size() < ping.size()) {
        HOLVEX_CO_TRY(const std::size_t more, co_await stream.read_into(buffer));
        if (more == 0) break;
        out.echoed += buffer.text(more);
    }
    co_return out;
}

}  // namespace holvex::test
