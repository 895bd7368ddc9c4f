#include "forward/relay.hpp"

#include <algorithm>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace holvex_desktop::forward {

using holvex::core::ByteStream;
using holvex::core::Error;
using holvex::core::Status;

namespace {

// The buffer of one direction. It starts at 8 KiB and grows, up to the
// largest write the stream written to takes, while reads fill it, so that
// bulk data moves in few large reads and writes (runs of SSH packets,
// port-forward frames of that size), and keeps its size while data flows.
// The streams give it back while they wait for data, so that a quiet
// connection holds none; then the stream written to, which has sent all,
// gives back its send buffers too.
class CopyBuffer final : public holvex::core::ReadBuffer {
public:
    explicit CopyBuffer(ByteStream& to) : to_(to), largest_(std::max(to.largest_write(), smallest)) {}

    std::span<std::uint8_t> space() override {
        if (!bytes_) bytes_ = std::make_unique_for_overwrite<std::uint8_t[]>(size_);
        return {bytes_.get(), size_};
    }
    void release() override {
        bytes_.reset();
        to_.release_send_buffers();
    }

    // After `n` bytes were read into space().
    void used(std::size_t n) {
        if (n < size_ || size_ == largest_) return;
        size_ = std::min(size_ * 4, largest_);
        bytes_.reset();
    }

private:
    static constexpr std::size_t smallest = 8 * 1024;
    ByteStream& to_;
    std::size_t largest_;
    std::size_t size_ = smallest;
    std::unique_ptr<std::uint8_t[]> bytes_;
};

boost::asio::awaitable<Status> copy(ByteStream& from, ByteStream& to) {
    CopyBuffer buffer(to);
    for (;;) {
        auto reading = from.read_into(buffer);
        HOLVEX_CO_TRY(const std::size_t n, co_await std::move(reading));
        if (n == 0) {
            auto ending = to.shutdown_write();
            co_return co_await std::move(ending);
        }
        auto writing = to.write(buffer.space().first(n));
        HOLVEX_CO_TRY_VOID(co_await std::move(writing));
        buffer.used(n);
    }
}

// One direction. Its failure, unless the other direction failed first, is the
// outcome; it closes both streams, which ends the other direction too.
boost::asio::awaitable<void> carry(ByteStream& from, ByteStream& to, std::optional<Error>& failure) {
    auto copying = copy(from, to);
    auto copied = co_await std::move(copying);
    if (copied) co_return;
    if (!failure) failure = std::move(copied).error();
    auto closing_from = from.close();
    co_await std::move(closing_from);
    auto closing_to = to.close();
    co_await std::move(closing_to);
}

}  // namespace

boost::asio::awaitable<Status> relay(ByteStream& local, ByteStream& upstream) {
    using namespace boost::asio::experimental::awaitable_operators;
    std::optional<Error> failure;
    auto up = carry(local, upstream, failure);
    auto down = carry(upstream, local, failure);
    auto both = std::move(up) && std::move(down);
    co_await std::move(both);
    if (failure) co_return std::unexpected(std::move(*failure));
    co_return Status{};
}

}  // namespace holvex_desktop::forward
