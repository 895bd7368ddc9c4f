// g++ 12 reports the frames of large coroutines as mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "kube/port_forward.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/json.hpp>
#include <optional>

#include "core/run_on_strand.hpp"
#include "core/runtime.hpp"
#include "core/time_limit.hpp"
#include "kube/connection.hpp"
#include "kube/resources.hpp"
#include "kube/web_socket.hpp"

namespace holvex::kube {
namespace asio = boost::asio;
using core::Error;
using core::fail;
using core::Result;
using core::Status;
using core::timed_out_after;

namespace {

constexpr const char* subprotocol = "v4.channel.k8s.io";
constexpr std::uint8_t data_channel = 0;
constexpr std::uint8_t error_channel = 1;
// A server may send error text without end; a message needs no more.
constexpr std::size_t max_error_text = 4096;

// The refusal of an upgrade: the cluster's Status message when it sent one.
Error refusal(const UpgradeRefusal& refused, const std::string& pod) {
    boost::system::error_code parse_ec;
    const auto body = boost::json::parse(refused.body, parse_ec);
    if (!parse_ec && body.is_object()) {
        const auto* message = body.as_object().if_contains("message");
        if (message != nullptr && message->is_string() && !message->as_string().empty())
            return Error(std::string(message->as_string()));
    }
    if (refused.status != 0)
        return Error(fmt::format("the port-forward to pod {} was refused: {} {}", pod, refused.status, refused.reason));
    return Error(fmt::format("the port-forward to pod {} failed: {}", pod, refused.failure));
}

// The upgrade of the port-forward request for `port` of `pod` in `ns`,
// within its time limit; the stream it opens has none.
asio::awaitable<Result<WebSocket>> upgrade(UpgradeConnection connection, const std::string& ns, const std::string& pod,
                                           std::uint16_t port) {
    using namespace asio::experimental::awaitable_operators;
    Query query;  // (not an initializer list inside co_await, which g++ 12 cannot compile)
    query.emplace_back("ports", std::to_string(port));
    const std::string target = fmt::format("{}/api/v1/namespaces/{}/pods/{}/portforward?{}", connection.path_prefix,
                                           path_segment(ns), path_segment(pod), encode_query(query));
    UpgradeRequest request{connection.host, target, connection.authorization, subprotocol};
    asio::steady_timer deadline(co_await asio::this_coro::executor, connection.handshake_timeout);
    auto outcome = co_await (WebSocket::open(std::move(connection.wire), std::move(request)) ||
                             deadline.async_wait(core::use_tuple));
    if (outcome.index() == 1)
        co_return fail(
            fmt::format("the port-forward to pod {} failed: {}", pod, timed_out_after(connection.handshake_timeout)));
    auto opened = std::get<0>(std::move(outcome));
    if (!opened) co_return fail(refusal(opened.error(), pod));
    if (opened->subprotocol() != subprotocol)
        co_return fail(fmt::format("the port-forward to pod {} did not accept the subprotocol {}", pod, subprotocol));
    co_return std::move(*opened);
}

}  // namespace

struct PortForward::Impl {
    Impl(core::Strand strand, WebSocket socket, std::uint16_t port, std::string pod)
        : strand(std::move(strand)), socket(std::move(socket)), port(port), pod(std::move(pod)) {}

    core::Strand strand;
    WebSocket socket;
    std::uint16_t port = 0;
    std::string pod;

    std::optional<std::uint8_t> channel;  // of the message being read
    bool data_opened = false;
    bool error_opened = false;
    std::string error_text;  // its first max_error_text bytes
    bool error_text_cut = false;
    bool ended = false;
    std::optional<Error> failure;
    bool write_closed = false;

    // Starts the next message with its channel, and the port on a channel's first.
    asio::awaitable<Status> begin_message();
    asio::awaitable<Result<bool>> read_exactly(std::span<std::uint8_t> bytes);
    void keep_error_text(std::string_view body);
    Error failed(Error error);
    // How the stream ended, once it has.
    Result<std::size_t> end() const;
};

Error PortForward::Impl::failed(Error error) {
    ended = true;
    failure = std::move(error);
    return *failure;
}

// False when the message ends first.
asio::awaitable<Result<bool>> PortForward::Impl::read_exactly(std::span<std::uint8_t> bytes) {
    while (!bytes.empty()) {
        HOLVEX_CO_TRY(const std::size_t n, co_await socket.read_some(bytes));
        if (n == 0) co_return false;
        bytes = bytes.subspan(n);
    }
    co_return true;
}

asio::awaitable<Status> PortForward::Impl::begin_message() {
    auto broken = [this] {
        socket.abort();
        return failed(Error(fmt::format("the port-forward to pod {} broke the channel protocol", pod)));
    };
    while (!channel && !ended) {
        auto next = co_await socket.next_message();
        if (!next)
            co_return fail(
                failed(Error(fmt::format("the port-forward to pod {} failed: {}", pod, next.error().message()))));
        if (!*next) {
            ended = true;
            break;
        }
        std::array<std::uint8_t, 1> number;
        auto got = co_await read_exactly(number);
        if (!got)
            co_return fail(
                failed(Error(fmt::format("the port-forward to pod {} failed: {}", pod, got.error().message()))));
        if (!*got) continue;  // an empty message
        if (number[0] != data_channel && number[0] != error_channel) co_return fail(broken());
        bool& opened = number[0] == data_channel ? data_opened : error_opened;
        if (!opened) {
            std::array<std::uint8_t, 2> announced;
            auto whole = co_await read_exactly(announced);
            if (!whole)
                co_return fail(
                    failed(Error(fmt::format("the port-forward to pod {} failed: {}", pod, whole.error().message()))));
            if (!*whole || (announced[0] | announced[1] << 8) != port) co_return fail(broken());
            opened = true;
        }
        channel = number[0];
    }
    co_return Status{};
}

// The text comes in pieces: a cut may fall inside a character begun in an earlier one.
void PortForward::Impl::keep_error_text(std::string_view body) {
    if (error_text_cut) return;
    const std::size_t kept = std::min(body.size(), max_error_text - error_text.size());
    error_text.append(body.substr(0, kept));
    if (kept == body.size()) return;
    // Not in the middle of a UTF-8 character: the text ends up in JSON and logs.
    auto dropped = static_cast<unsigned char>(body[kept]);
    while (!error_text.empty() && (dropped & 0xC0) == 0x80) {
        dropped = static_cast<unsigned char>(error_text.back());
        error_text.pop_back();
    }
    error_text_cut = true;
}

Result<std::size_t> PortForward::Impl::end() const {
    if (failure) return fail(*failure);
    if (error_text_cut) return fail(error_text + " (cut short)");
    if (!error_text.empty()) return fail(error_text);
    return 0;
}

namespace {

// Data from as many messages as are here already, so that the local side
// gets few large writes; waits only while it has nothing, and then without
// the buffer.
asio::awaitable<Result<std::size_t>> read_on_strand(std::shared_ptr<PortForward::Impl> impl, core::ReadBuffer& into) {
    std::array<std::uint8_t, 4096> error_piece;
    std::span<std::uint8_t> buffer;
    std::size_t total = 0;
    for (;;) {
        if (total > 0 && (impl->ended || !impl->socket.ready())) co_return total;
        if (impl->ended) co_return impl->end();
        if (total == 0 && !impl->socket.ready()) {
            into.release();
            buffer = {};
            co_await impl->socket.wait_readable();
        }
        auto begun = co_await impl->begin_message();
        // A failure behind data shows on the next read.
        if (!begun) co_return total > 0 ? Result<std::size_t>(total) : fail(std::move(begun).error());
        if (impl->ended) continue;
        const bool data = *impl->channel == data_channel;
        if (data && buffer.empty()) buffer = into.space();
        auto read =
            co_await impl->socket.read_some(data ? buffer.subspan(total) : std::span<std::uint8_t>(error_piece));
        if (!read) {
            auto failure = impl->failed(
                Error(fmt::format("the port-forward to pod {} failed: {}", impl->pod, read.error().message())));
            co_return total > 0 ? Result<std::size_t>(total) : fail(std::move(failure));
        }
        if (*read == 0) {
            impl->channel.reset();
        } else if (data) {
            total += *read;
            if (total == buffer.size()) co_return total;
        } else {
            impl->keep_error_text({reinterpret_cast<const char*>(error_piece.data()), *read});
        }
    }
}

asio::awaitable<Status> write_on_strand(std::shared_ptr<PortForward::Impl> impl, core::ByteView data) {
    if (impl->write_closed) co_return fail("the port-forward stream is shut down for writing");
    static constexpr std::uint8_t channel = data_channel;
    auto written = co_await impl->socket.write({&channel, 1}, data);
    if (!written)
        co_return fail(
            fmt::format("cannot write to the port-forward of pod {}: {}", impl->pod, written.error().message()));
    co_return Status{};
}

// The pod would wait for more forever: v4 cannot tell it that no more comes.
// The connection ends instead, once what was written has gone: our close,
// then the server's, which reading takes in.
asio::awaitable<Status> shutdown_on_strand(std::shared_ptr<PortForward::Impl> impl) {
    impl->write_closed = true;
    if (impl->ended) co_return Status{};
    auto closed = co_await impl->socket.close();
    if (!closed && !impl->ended)
        co_return fail(fmt::format("cannot end the port-forward of pod {}: {}", impl->pod, closed.error().message()));
    co_return Status{};
}

asio::awaitable<void> close_on_strand(std::shared_ptr<PortForward::Impl> impl) {
    impl->socket.abort();
    co_return;
}

}  // namespace

namespace {

asio::awaitable<Result<std::shared_ptr<PortForward::Impl>>> open_on_strand(core::Strand strand,
                                                                           UpgradeConnection connection, std::string ns,
                                                                           std::string pod, std::uint16_t port) {
    HOLVEX_CO_TRY(auto socket, co_await upgrade(std::move(connection), ns, pod, port));
    co_return std::make_shared<PortForward::Impl>(std::move(strand), std::move(socket), port, std::move(pod));
}

}  // namespace

// On the strand from the start: the time limits race their timers there.
asio::awaitable<Result<PortForward>> PortForward::open(Client client, std::string ns, std::string pod,
                                                       std::uint16_t port) {
    const auto strand = core::strand_of(co_await asio::this_coro::executor);
    auto connecting = core::run_on_strand(strand, client.open_upgrade());
    HOLVEX_CO_TRY(auto connection, co_await std::move(connecting));
    auto opening = open(std::move(connection), std::move(ns), std::move(pod), port);
    co_return co_await std::move(opening);
}

asio::awaitable<Result<PortForward>> PortForward::open(UpgradeConnection connection, std::string ns, std::string pod,
                                                       std::uint16_t port) {
    const auto strand = core::strand_of(co_await asio::this_coro::executor);
    auto opening =
        core::run_on_strand(strand, open_on_strand(strand, std::move(connection), std::move(ns), std::move(pod), port));
    HOLVEX_CO_TRY(auto impl, co_await std::move(opening));
    co_return PortForward(std::move(impl));
}

PortForward::~PortForward() {
    if (!impl_) return;
    asio::post(impl_->strand, [impl = impl_] { impl->socket.abort(); });
}

void PortForward::release_send_buffers() {
    asio::post(impl_->strand, [impl = impl_] { impl->socket.release_send_buffers(); });
}

asio::awaitable<Result<std::size_t>> PortForward::read_some(std::span<std::uint8_t> buffer) {
    core::SpanBuffer span(buffer);
    co_return co_await read_into(span);
}

asio::awaitable<Result<std::size_t>> PortForward::read_into(core::ReadBuffer& buffer) {
    return core::run_on_strand(impl_->strand, read_on_strand(impl_, buffer));
}

asio::awaitable<Status> PortForward::write(core::ByteView data) {
    return core::run_on_strand(impl_->strand, write_on_strand(impl_, data));
}

asio::awaitable<Status> PortForward::shutdown_write() {
    return core::run_on_strand(impl_->strand, shutdown_on_strand(impl_));
}

asio::awaitable<void> PortForward::close() {
    return core::run_on_strand(impl_->strand, close_on_strand(impl_));
}

}  // namespace holvex::kube
