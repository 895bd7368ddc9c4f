#include "core/byte_stream.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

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

}  // namespace
}  // namespace holvex::test
