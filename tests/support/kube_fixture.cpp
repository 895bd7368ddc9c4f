/*
 * Serves TCP echo on 127.0.0.1. An acceptor bound to a kernel-chosen port starts one echo
 * coroutine per accepted connection, all on one io_context run by a thread of its own. The
 * constructor reads the port before that thread starts, and the destructor stops the context and
 * joins the thread.
 */
#include "support/kube_fixture.hpp"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <thread>

#include "core/runtime.hpp"

namespace holvex::test::kube_support {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

asio::awaitable<void> echo(tcp::socket socket, bool close_after_first) {
    std::array<char, 8192> buffer;
    while (true) {
        auto [ec, n] = co_await socket.async_read_some(asio::buffer(buffer), holvex::core::use_tuple);
        // End of stream or a read error ends the loop; otherwise the n bytes just read are written
        // back before the next read.
        if (ec) break;
        auto [wec, written] =
            co_await asio::async_write(socket, asio::buffer(buffer.data(), n), holvex::core::use_tuple);
        if (wec || close_after_first) break;
    }
    boost::system::error_code ignored;
    // Sends end of stream once echoing stops; the error is ignored because the peer may already be
    // gone.
    socket.shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> accept_echo(tcp::acceptor& acceptor, bool close_after_first) {
    while (true) {
        auto [ec, socket] = co_await acceptor.async_accept(holvex::core::use_tuple);
        // An accept error ends the accept loop.
        if (ec) co_return;
        asio::co_spawn(acceptor.get_executor(), echo(std::move(socket), close_after_first), asio::detached);
    }
}

}  // namespace

struct EchoServer::Impl {
    asio::io_context io;
    tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
    std::thread thread;
};

EchoServer::EchoServer(bool close_after_first) : impl_(std::make_unique<Impl>()) {
    port_ = impl_->acceptor.local_endpoint().port();
    asio::co_spawn(impl_->io, accept_echo(impl_->acceptor, close_after_first), asio::detached);
    // The thread uses `this`, so the destructor must join it before impl_ is destroyed.
    impl_->thread = std::thread([this] { impl_->io.run(); });
}

EchoServer::~EchoServer() {
    // The stop is posted, so the io thread runs it; coroutines still waiting are then not resumed.
    asio::post(impl_->io, [this] { impl_->io.stop(); });
    impl_->thread.join();
}

}  // namespace holvex::test::kube_support
