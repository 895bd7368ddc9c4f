// A pod port-forward against an API server whose bytes after the WebSocket
// upgrade are the input: frames of any length, mask bit, opcode and
// fragmentation, control frames and close codes, read by the real WebSocket
// reader and the v4 channel stream above it (the port prefix of each
// channel's first frame, the error channel's text).
//
// The first input byte steers: bit 0 sends the rest as the server's whole
// answer to the upgrade request instead of a valid 101, bit 1 has the client
// write to the pod, bit 2 has it end its side after the first read. The
// client never hands over more bytes than the server sent, and an error
// channel's text is kept to its bound.

// clang and g++ report coroutine frames as mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <openssl/sha.h>

#include <boost/asio.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/base64.hpp"
#include "kube/client.hpp"
#include "kube/port_forward.hpp"

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace holvex;

namespace {

constexpr std::uint16_t pod_port = 8080;
// The error text's bound, with room for what the message says around it.
constexpr std::size_t max_error_message = 4096 + 256;

enum Steer : std::uint8_t {
    raw_upgrade_answer = 1,
    write_to_pod = 2,
    end_after_first_read = 4,
};

core::ByteView as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string accept_key(std::string_view request) {
    constexpr std::string_view header = "Sec-WebSocket-Key: ";
    const auto at = request.find(header);
    if (at == std::string_view::npos) return {};
    const auto begin = at + header.size();
    const std::string key(request.substr(begin, request.find("\r\n", begin) - begin));
    const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    std::array<std::uint8_t, SHA_DIGEST_LENGTH> digest;
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
    return core::base64_encode(digest);
}

asio::awaitable<void> server(tcp::acceptor& acceptor, std::string_view input, bool raw) {
    boost::system::error_code ec;
    auto socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    socket.set_option(tcp::no_delay(true), ec);
    std::string request;
    co_await asio::async_read_until(socket, asio::dynamic_buffer(request), "\r\n\r\n",
                                    asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    std::string answer;
    if (!raw)
        answer =
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: " +
            accept_key(request) + "\r\nSec-WebSocket-Protocol: v4.channel.k8s.io\r\n\r\n";
    answer += input;
    co_await asio::async_write(socket, asio::buffer(answer), asio::redirect_error(asio::use_awaitable, ec));
    socket.shutdown(tcp::socket::shutdown_send, ec);
    std::array<char, 4096> sink;
    while (!ec) co_await socket.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<void> client(tcp::endpoint server, std::uint8_t steer, std::size_t input_size) {
    kube::ClusterConfig config;
    config.server = "http://127.0.0.1:" + std::to_string(server.port());
    auto cluster = kube::Client::create(co_await asio::this_coro::executor, config);
    if (!cluster) __builtin_trap();
    auto forward = co_await kube::PortForward::open(std::move(*cluster), "default", "pod", pod_port);
    if (!forward) co_return;
    if (steer & write_to_pod) (void)co_await forward->write(as_bytes("GET / HTTP/1.0\r\n\r\n"));
    std::size_t total = 0;
    std::array<std::uint8_t, 1024> buffer;
    for (int reads = 0;; ++reads) {
        auto n = co_await forward->read_some(buffer);
        if (!n) {
            if (n.error().message().size() > max_error_message) __builtin_trap();
            break;
        }
        if (*n == 0) break;
        if (*n > buffer.size()) __builtin_trap();
        total += *n;
        if (total > input_size) __builtin_trap();
        if (reads == 0 && (steer & end_after_first_read)) (void)co_await forward->shutdown_write();
    }
    co_await forward->close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static asio::io_context io;
    static tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    const std::uint8_t steer = data[0];
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    asio::co_spawn(io, server(acceptor, input, steer & raw_upgrade_answer), asio::detached);
    asio::co_spawn(io, client(acceptor.local_endpoint(), steer, input.size()), asio::detached);
    io.run();
    io.restart();
    return 0;
}
