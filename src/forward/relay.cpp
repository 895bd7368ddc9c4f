#include "forward/relay.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace holvex_desktop::forward {

using holvex::core::ByteStream;
using holvex::core::Error;
using holvex::core::Status;

namespace {

// One buffer of 8 KiB per direction.
constexpr std::size_t copy_buffer_size = 8 * 1024;

boost::asio::awaitable<Status> copy(ByteStream& from, ByteStream& to) {
    std::array<std::uint8_t, copy_buffer_size> buffer;
    for (;;) {
        auto reading = from.read_some(buffer);
        HOLVEX_CO_TRY(const std::size_t n, co_await std::move(reading));
        if (n == 0) {
            auto ending = to.shutdown_write();
            co_return co_await std::move(ending);
        }
        auto writing = to.write(std::span(buffer).first(n));
        HOLVEX_CO_TRY_VOID(co_await std::move(writing));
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
