#include "core/byte_stream.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "support/async_run.hpp"
#include "support/kube_fixture.hpp"
#include "support/read_buffer_check.hpp"

namespace holvex::test {
namespace {

namespace asio = boost::asio;

TEST(TcpStream, AWaitingReadHoldsNoBufferAndReadsIntoAFreshOne) {
    kube_support::EchoServer echo;
    asio::io_context io;
    auto check = [&]() -> asio::awaitable<core::Result<EchoedRead>> {
        asio::ip::tcp::socket socket(io);
        socket.connect({asio::ip::make_address("127.0.0.1"), echo.port()});
        core::TcpStream stream(std::move(socket));
        co_return co_await read_echo_after_release(stream);
    };
    auto read = run_async(io, check());
    ASSERT_TRUE(read) << read.error().debug();
    EXPECT_EQ(read->echoed, "ping");
    EXPECT_GE(read->releases_before_it_came, 1);
}

// Segments the far end has sent that we have not acknowledged yet.
std::uint32_t unacknowledged(asio::ip::tcp::socket& far_end) {
    tcp_info info{};
    socklen_t size = sizeof info;
    ::getsockopt(far_end.native_handle(), IPPROTO_TCP, TCP_INFO, &info, &size);
    return info.tcpi_unacked;
}

// The kernel delays acknowledging what is read on a connection it takes for
// an interactive one, as an SSH connection is, hoping to carry it on a reply;
// the far end here is put in that state at once.
asio::awaitable<core::Result<std::uint32_t>> unacknowledged_after_read() {
    auto ex = co_await asio::this_coro::executor;
    asio::ip::tcp::acceptor acceptor(ex, {asio::ip::make_address("127.0.0.1"), 0});
    asio::ip::tcp::socket far_end(ex);
    far_end.connect(acceptor.local_endpoint());
    auto near_end = acceptor.accept();
    const int interactive = 0;
    ::setsockopt(near_end.native_handle(), IPPROTO_TCP, TCP_QUICKACK, &interactive, sizeof interactive);
    core::TcpStream stream(std::move(near_end), core::Acknowledge::at_once);
    asio::write(far_end, asio::buffer("ping", 4));
    std::uint8_t bytes[4];
    HOLVEX_CO_TRY(auto n, co_await stream.read_some(bytes));
    if (n != 4) co_return core::fail("short read");
    co_return unacknowledged(far_end);
}

TEST(TcpStream, AcknowledgesWhatItReadsAtOnceWhenAsked) {
    auto left = run_coroutine([] { return unacknowledged_after_read(); });
    ASSERT_TRUE(left) << left.error().debug();
    EXPECT_EQ(*left, 0u);
}

}  // namespace
}  // namespace holvex::test
