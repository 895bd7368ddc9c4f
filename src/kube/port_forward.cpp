// g++ 12 reports the frames of large coroutines as mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "kube/port_forward.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/json.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "core/run_on_strand.hpp"
#include "core/runtime.hpp"
#include "kube/connection.hpp"
#include "kube/resources.hpp"
#include "kube/time_limit.hpp"

namespace holvex::kube {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using core::Error;
using core::fail;
using core::Result;
using core::Status;

namespace {

constexpr const char* subprotocol = "v4.channel.k8s.io";
constexpr unsigned char data_channel = 0;
constexpr unsigned char error_channel = 1;
// A server may send error text without end; a message needs no more.
constexpr std::size_t max_error_text = 4096;
// A client masks what it sends in a buffer of this size, one write each:
// the default of 4 KiB would cut every TLS record of 16 KiB in four.
constexpr std::size_t write_buffer_size = 64 * 1024;

// The WebSocket whatever its lower layer.
class Socket {
public:
    virtual ~Socket() = default;
    virtual asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> read(beast::flat_buffer& buffer) = 0;
    virtual asio::awaitable<boost::system::error_code> write(std::array<asio::const_buffer, 2> message) = 0;
    // The closing handshake: our close frame, then the server's.
    virtual asio::awaitable<boost::system::error_code> end() = 0;
    virtual void close() = 0;
};

template <class Ws>
class WsSocket final : public Socket {
public:
    WsSocket(std::unique_ptr<Ws> ws, std::shared_ptr<asio::ssl::context> tls) : ws_(std::move(ws)), tls_(std::move(tls)) {}
    asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> read(beast::flat_buffer& buffer) override {
        co_return co_await ws_->async_read(buffer, core::use_tuple);
    }
    asio::awaitable<boost::system::error_code> write(std::array<asio::const_buffer, 2> message) override {
        auto [ec, n] = co_await ws_->async_write(message, core::use_tuple);
        co_return ec;
    }
    asio::awaitable<boost::system::error_code> end() override {
        auto [ec] = co_await ws_->async_close(websocket::close_code::normal, core::use_tuple);
        co_return ec;
    }
    void close() override {
        boost::system::error_code ec;
        beast::get_lowest_layer(*ws_).socket().close(ec);
    }

private:
    std::unique_ptr<Ws> ws_;
    std::shared_ptr<asio::ssl::context> tls_;  // the TLS layer refers to it
};

// The refusal of an upgrade: the cluster's Status message when it sent one.
Error refusal(const websocket::response_type& response, const std::string& pod, const boost::system::error_code& ec) {
    boost::system::error_code parse_ec;
    const auto body = boost::json::parse(response.body(), parse_ec);
    if (!parse_ec && body.is_object()) {
        const auto* message = body.as_object().if_contains("message");
        if (message != nullptr && message->is_string() && !message->as_string().empty())
            return Error(std::string(message->as_string()));
    }
    if (response.result_int() != 0)
        return Error(fmt::format("the port-forward to pod {} was refused: {} {}", pod, response.result_int(),
                                 std::string(response.reason())));
    return Error(fmt::format("the port-forward to pod {} failed: {}", pod, ec.message()));
}

template <class Stream>
asio::awaitable<Result<std::unique_ptr<Socket>>> handshake(Stream stream, std::shared_ptr<asio::ssl::context> tls,
                                                           const UpgradeConnection& upgrade, const std::string& pod) {
    using Ws = websocket::stream<Stream>;
    auto ws = std::make_unique<Ws>(std::move(stream));
    const std::string authorization = upgrade.authorization;
    ws->set_option(websocket::stream_base::decorator([authorization](websocket::request_type& request) {
        request.set(http::field::user_agent, "holvex");
        request.set(http::field::sec_websocket_protocol, subprotocol);
        if (!authorization.empty()) request.set(http::field::authorization, authorization);
    }));
    // The handshake has a time limit; the stream it opens has none.
    ws->set_option(websocket::stream_base::timeout{upgrade.handshake_timeout, websocket::stream_base::none(), false});
    websocket::response_type response;
    auto [ec] = co_await ws->async_handshake(response, upgrade.host, upgrade.target, core::use_tuple);
    if (ec == beast::error::timeout)
        co_return fail(fmt::format("the port-forward to pod {} failed: {}", pod, timed_out_after(upgrade.handshake_timeout)));
    if (ec) co_return fail(refusal(response, pod, ec));
    if (response[http::field::sec_websocket_protocol] != subprotocol)
        co_return fail(fmt::format("the port-forward to pod {} did not accept the subprotocol {}", pod, subprotocol));
    ws->binary(true);
    ws->write_buffer_bytes(write_buffer_size);
    co_return std::unique_ptr<Socket>(std::make_unique<WsSocket<Ws>>(std::move(ws), std::move(tls)));
}

}  // namespace

struct PortForward::Impl {
    Impl(core::Strand strand, std::uint16_t port, std::string pod)
        : strand(std::move(strand)), port(port), pod(std::move(pod)) {}

    core::Strand strand;
    std::unique_ptr<Socket> socket;
    std::uint16_t port = 0;
    std::string pod;

    beast::flat_buffer incoming;
    std::string pending;  // pod data not handed out yet
    std::size_t pending_at = 0;
    bool data_opened = false;
    bool error_opened = false;
    std::string error_text;  // its first max_error_text bytes
    bool error_text_cut = false;
    bool ended = false;
    std::optional<Error> failure;
    bool write_closed = false;

    // Takes one message apart; false when it breaks the protocol.
    bool take(std::string_view message);
    void keep_error_text(std::string_view body);
    asio::awaitable<Status> read_message();
    // How the stream ended, once it has.
    Result<std::size_t> end() const;
};

bool PortForward::Impl::take(std::string_view message) {
    if (message.empty()) return true;
    const auto channel = static_cast<unsigned char>(message[0]);
    std::string_view body = message.substr(1);
    bool& opened = channel == data_channel ? data_opened : error_opened;
    if (channel != data_channel && channel != error_channel) return false;
    if (!opened) {
        if (body.size() < 2) return false;
        const auto announced = static_cast<std::uint16_t>(static_cast<unsigned char>(body[0]) |
                                                          static_cast<unsigned char>(body[1]) << 8);
        if (announced != port) return false;
        opened = true;
        body.remove_prefix(2);
    }
    if (channel == data_channel) {
        pending.erase(0, pending_at);
        pending_at = 0;
        pending.append(body);
    } else {
        keep_error_text(body);
    }
    return true;
}

void PortForward::Impl::keep_error_text(std::string_view body) {
    if (error_text_cut) return;
    std::size_t kept = std::min(body.size(), max_error_text - error_text.size());
    if (kept < body.size()) {
        // Not in the middle of a UTF-8 character: the text ends up in JSON and logs.
        while (kept > 0 && (static_cast<unsigned char>(body[kept]) & 0xC0) == 0x80) --kept;
        error_text_cut = true;
    }
    error_text.append(body.substr(0, kept));
}

asio::awaitable<Status> PortForward::Impl::read_message() {
    incoming.clear();
    auto [ec, n] = co_await socket->read(incoming);
    // Our own closing handshake takes over the reading: the end, not a failure.
    const bool ending = write_closed && ec == asio::error::operation_aborted;
    if (ec == websocket::error::closed || ending) {
        ended = true;
        co_return Status{};
    }
    if (ec) {
        ended = true;
        failure = Error(fmt::format("the port-forward to pod {} failed: {}", pod, ec.message()));
        co_return fail(*failure);
    }
    if (!take(beast::buffers_to_string(incoming.data()))) {
        ended = true;
        failure = Error(fmt::format("the port-forward to pod {} broke the channel protocol", pod));
        socket->close();
        co_return fail(*failure);
    }
    co_return Status{};
}

Result<std::size_t> PortForward::Impl::end() const {
    if (failure) return fail(*failure);
    if (error_text_cut) return fail(error_text + " (cut short)");
    if (!error_text.empty()) return fail(error_text);
    return 0;
}

namespace {

asio::awaitable<Result<std::size_t>> read_on_strand(std::shared_ptr<PortForward::Impl> impl,
                                                    std::span<std::uint8_t> buffer) {
    while (impl->pending_at == impl->pending.size()) {
        if (impl->ended) co_return impl->end();
        HOLVEX_CO_TRY_VOID(co_await impl->read_message());
    }
    const std::size_t n = std::min(buffer.size(), impl->pending.size() - impl->pending_at);
    std::memcpy(buffer.data(), impl->pending.data() + impl->pending_at, n);
    impl->pending_at += n;
    co_return n;
}

asio::awaitable<Status> write_on_strand(std::shared_ptr<PortForward::Impl> impl, core::ByteView data) {
    if (impl->write_closed) co_return fail("the port-forward stream is shut down for writing");
    static constexpr unsigned char channel = data_channel;
    const auto ec = co_await impl->socket->write({asio::buffer(&channel, 1), asio::buffer(data.data(), data.size())});
    if (ec) co_return fail(fmt::format("cannot write to the port-forward of pod {}: {}", impl->pod, ec.message()));
    co_return Status{};
}

// The pod would wait for more forever: v4 cannot tell it that no more comes.
// The connection ends instead, once what was written has gone.
asio::awaitable<Status> shutdown_on_strand(std::shared_ptr<PortForward::Impl> impl) {
    impl->write_closed = true;
    if (impl->ended) co_return Status{};
    const auto ec = co_await impl->socket->end();
    const bool ended_before = impl->ended;
    impl->ended = true;
    if (ec && !ended_before)
        co_return fail(fmt::format("cannot end the port-forward of pod {}: {}", impl->pod, ec.message()));
    co_return Status{};
}

asio::awaitable<void> close_on_strand(std::shared_ptr<PortForward::Impl> impl) {
    impl->socket->close();
    co_return;
}

}  // namespace

asio::awaitable<Result<PortForward>> PortForward::open(Client client, std::string ns, std::string pod,
                                                       std::uint16_t port) {
    const std::string path = fmt::format("/api/v1/namespaces/{}/pods/{}/portforward", path_segment(ns), path_segment(pod));
    Query query;  // (not an initializer list inside co_await, which g++ 12 cannot compile)
    query.emplace_back("ports", std::to_string(port));
    HOLVEX_CO_TRY(auto upgrade, co_await client.open_upgrade(path, std::move(query)));
    const auto executor = co_await asio::this_coro::executor;
    auto impl = std::make_shared<Impl>(core::strand_of(executor), port, pod);
    Connection& c = *upgrade.connection;
    Result<std::unique_ptr<Socket>> socket = fail("no connection");
    if (c.secure)
        socket = co_await handshake(std::move(*c.secure), c.tls, upgrade, pod);
    else
        socket = co_await handshake(std::move(*c.plain), nullptr, upgrade, pod);
    if (!socket) co_return fail(std::move(socket).error());
    impl->socket = std::move(*socket);
    co_return PortForward(std::move(impl));
}

PortForward::~PortForward() {
    if (!impl_) return;
    asio::post(impl_->strand, [impl = impl_] { impl->socket->close(); });
}

asio::awaitable<Result<std::size_t>> PortForward::read_some(std::span<std::uint8_t> buffer) {
    return core::run_on_strand(impl_->strand, read_on_strand(impl_, buffer));
}

asio::awaitable<Status> PortForward::write(core::ByteView data) {
    return core::run_on_strand(impl_->strand, write_on_strand(impl_, data));
}

asio::awaitable<Status> PortForward::shutdown_write() {
    return core::run_on_strand(impl_->strand, shutdown_on_strand(impl_));
}

asio::awaitable<void> PortForward::close() { return core::run_on_strand(impl_->strand, close_on_strand(impl_)); }

}  // namespace holvex::kube
