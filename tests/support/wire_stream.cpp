/*
 * Carries out WireStream's reads and writes as coroutines on its Wire. An empty read, with no
 * error, becomes eof. A write reports either every byte of pending_ or none.
 */
#include "support/wire_stream.hpp"

namespace holvex::test {

namespace asio = boost::asio;

asio::awaitable<WireStream::Outcome> WireStream::read_some(asio::mutable_buffer into) {
    if (into.size() == 0) co_return Outcome{};
    auto [ec, n] = co_await wire_->read_some({static_cast<std::uint8_t*>(into.data()), into.size()});
    // A read that took nothing and did not fail means the peer has closed; it is turned into
    // asio's eof error, the way a stream's reader expects an end to show.
    if (!ec && n == 0) co_return Outcome{asio::error::eof, 0};
    co_return Outcome{ec, n};
}

asio::awaitable<WireStream::Outcome> WireStream::write_pending() {
    const std::size_t size = pending_.size();
    const auto ec = co_await wire_->write(pending_);
    co_return Outcome{ec, ec ? 0 : size};
}

void teardown(boost::beast::role_type, WireStream& stream, boost::system::error_code& ec) {
    ec = {};
    stream.wire().close();
}

}  // namespace holvex::test
