// g++ 12 reports the frames of large coroutines as mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "shell/updater/https_get.hpp"

#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <memory>
#include <variant>

#include "core/runtime.hpp"
#include "core/time_limit.hpp"
#include "core/url.hpp"
#include "platform/close_on_exec_socket.hpp"

namespace holvex::shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using asio::ip::tcp;

namespace {

constexpr std::uint16_t https_port = 443;

// A parsed https URL split into what each stage needs: the lookup and the certificate check use
// host and port, the request line uses path, and the Host header uses host_header.
struct Target {
    std::string host;  // as the resolver and the certificate check take it: no brackets
    bool host_is_address = false;
    std::string port;
    std::string host_header;
    std::string path;  // path and query
};

core::Result<Target> target_of(const std::string& text) {
    auto parsed = core::parse_url(text);
    if (const auto* error = std::get_if<core::UrlError>(&parsed))
        return core::fail(fmt::format("{:?} is not a URL ({})", text, core::name_of(*error)));
    const auto& url = std::get<core::Url>(parsed);
    if (url.scheme != "https" || !url.host) return core::fail(fmt::format("{:?} is not an https URL", text));
    Target out;
    out.host_is_address = url.host->kind == core::UrlHost::Kind::Ipv4 || url.host->kind == core::UrlHost::Kind::Ipv6;
    out.host = url.host->kind == core::UrlHost::Kind::Domain ? url.host->domain : url.host->serialize();
    // The serialised IPv6 host keeps its brackets, so they are stripped here: "[::1]" becomes
    // "::1".
    if (url.host->kind == core::UrlHost::Kind::Ipv6) out.host = out.host.substr(1, out.host.size() - 2);
    // A URL without a port gets 443.
    out.port = std::to_string(url.port.value_or(https_port));
    out.host_header = url.host_and_port();
    // The query keeps its question mark: path /check with query v=2 becomes "/check?v=2".
    out.path = url.pathname() + (url.query ? "?" + *url.query : "");
    return out;
}

core::Result<std::shared_ptr<ssl::context>> verifying_context() {
    auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
    boost::system::error_code ec;
    // Loads the authorities from OpenSSL's default locations; without them no server could be
    // verified, so a failure here ends the request.
    context->set_default_verify_paths(ec);
    if (ec) return core::fail(fmt::format("cannot load the system's certificate authorities: {}", ec.message()));
    // With verify_peer, a chain that does not lead to a loaded authority fails the handshake.
    context->set_verify_mode(ssl::verify_peer);
    return context;
}

// The certificate must name the host: its DNS name, or its address for an IP.
core::Status expect_host(SSL* handle, const Target& target) {
    X509_VERIFY_PARAM* param = SSL_get0_param(handle);
    // Partial wildcards are refused, so a certificate for "w*.example.com" is not accepted for any
    // host.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    const int ok = target.host_is_address ? X509_VERIFY_PARAM_set1_ip_asc(param, target.host.c_str())
                                          : X509_VERIFY_PARAM_set1_host(param, target.host.c_str(), target.host.size());
    if (ok != 1) return core::fail(fmt::format("cannot verify the server name {:?}", target.host));
    // Server Name Indication carries only DNS names, so no name is sent for an address.
    if (!target.host_is_address) SSL_set_tlsext_host_name(handle, target.host.c_str());
    return {};
}

using Stream = beast::ssl_stream<beast::tcp_stream>;
using Clock = std::chrono::steady_clock;

// What one stage of the request may take: its own limit, or what is left of
// the whole request's when that is less; and how its running out reads.
class Budget {
public:
    // The overall end is fixed here at construction, so every stage computed later sees less time
    // left.
    explicit Budget(std::chrono::milliseconds overall) : overall_(overall), end_(Clock::now() + overall) {}

    struct Stage {
        Clock::duration time;
        std::string timed_out;
    };

    Stage stage(std::chrono::milliseconds limit) const {
        // The value is clamped at zero, so a spent budget gives a stage no time rather than a
        // negative amount.
        const auto left = std::max(end_ - Clock::now(), Clock::duration::zero());
        // Example: with a 30 s overall limit of which 25 s are spent, a 10 s stage gets 5 s, and
        // its timeout is reported as the whole request's.
        if (left < limit) return {left, "the request " + core::timed_out_after(overall_)};
        return {limit, core::timed_out_after(limit)};
    }

private:
    std::chrono::milliseconds overall_;
    Clock::time_point end_;
};

// Asio's lookup runs on a thread of its own and cannot be cut short, so only
// the wait for it is: a lookup past the limit finishes unheard.
core::awaitable<core::Result<tcp::resolver::results_type>> resolve(const Target& target, const Budget::Stage& stage) {
    struct Lookup {
        explicit Lookup(const asio::any_io_executor& executor) : resolver(executor), done(executor) {}
        tcp::resolver resolver;
        asio::steady_timer done;
        bool finished = false;
        boost::system::error_code ec;
        tcp::resolver::results_type endpoints;
    };
    // The shared Lookup keeps the resolver, timer and results alive for the lookup's handler, even
    // after this coroutine has given up and returned.
    auto lookup = std::make_shared<Lookup>(co_await asio::this_coro::executor);
    lookup->done.expires_after(stage.time);
    lookup->resolver.async_resolve(target.host, target.port, [lookup](auto ec, auto endpoints) {
        lookup->finished = true;
        lookup->ec = ec;
        lookup->endpoints = std::move(endpoints);
        // Cancelling the timer wakes the wait below early; the handler and the wait both run on
        // this coroutine's executor.
        lookup->done.cancel();
    });
    auto [wait_ec] = co_await lookup->done.async_wait(core::use_tuple);
    const auto failure = [&](const std::string& why) {
        return core::fail(fmt::format("cannot resolve {}: {}", target.host, why));
    };
    // If the lookup has not finished, either the timer ran out, which gives the stage's timeout
    // text, or the wait itself failed with some other error.
    if (!lookup->finished) co_return failure(wait_ec ? wait_ec.message() : stage.timed_out);
    if (lookup->ec) co_return failure(lookup->ec.message());
    co_return std::move(lookup->endpoints);
}

core::awaitable<core::Status> open(Stream& stream, const Target& target, const std::string& where,
                                   const HttpsTimeouts& timeouts, const Budget& budget) {
    auto& tcp = beast::get_lowest_layer(stream);
    const auto connecting = budget.stage(timeouts.connect);
    const auto started = Clock::now();
    HOLVEX_CO_TRY(auto endpoints, co_await resolve(target, connecting));
    // Connecting gets what the lookup left of the stage: a 10 s stage after a 3 s lookup leaves 7
    // s.
    tcp.expires_after(connecting.time - (Clock::now() - started));
    auto connect_ec = co_await platform::connect_close_on_exec(tcp, endpoints);
    // beast's tcp_stream reports its own expiry as error::timeout, which is turned into the
    // stage's text here.
    if (connect_ec == beast::error::timeout)
        co_return core::fail(fmt::format("cannot connect to {}: {}", where, connecting.timed_out));
    if (connect_ec) co_return core::fail(fmt::format("cannot connect to {}: {}", where, connect_ec.message()));
    // The host checks go onto the SSL handle before the handshake, so the certificate is checked
    // against the name during it.
    HOLVEX_CO_TRY_VOID(expect_host(stream.native_handle(), target));
    const auto handshaking = budget.stage(timeouts.tls_handshake);
    tcp.expires_after(handshaking.time);
    auto [handshake_ec] = co_await stream.async_handshake(ssl::stream_base::client, core::use_tuple);
    if (!handshake_ec) co_return core::Status{};
    if (handshake_ec == beast::error::timeout)
        co_return core::fail(fmt::format("TLS handshake with {} failed: {}", where, handshaking.timed_out));
    // When the handshake failed on the certificate, the reason is left in the verify result, which
    // names it better than the generic error.
    const long verify = SSL_get_verify_result(stream.native_handle());
    if (verify != X509_V_OK)
        co_return core::fail(fmt::format("TLS handshake with {} failed: certificate verify failed ({})", where,
                                         X509_verify_cert_error_string(verify)));
    co_return core::fail(fmt::format("TLS handshake with {} failed: {}", where, handshake_ec.message()));
}

// The reply piece by piece, so that each wait for more has the stall limit.
core::awaitable<core::Result<http::response<http::string_body>>> read_reply(Stream& stream, const std::string& where,
                                                                            std::size_t max_body,
                                                                            const HttpsTimeouts& timeouts,
                                                                            const Budget& budget) {
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // The parser stops with body_limit both when an announced Content-Length is too large and when
    // the body read so far passes the limit.
    parser.body_limit(max_body);
    while (!parser.is_done()) {
        // Each read gets a fresh stall limit, so a reply that is steady but slow is cut off only
        // by the overall budget.
        const auto waiting = budget.stage(timeouts.stall);
        beast::get_lowest_layer(stream).expires_after(waiting.time);
        // async_read_some feeds the parser whatever has arrived and returns after some progress,
        // so is_done is checked again each time.
        auto [read_ec, read] = co_await http::async_read_some(stream, buffer, parser, core::use_tuple);
        if (read_ec == http::error::body_limit)
            co_return core::fail(fmt::format("the reply of {} is larger than {} bytes", where, max_body));
        if (read_ec == beast::error::timeout)
            co_return core::fail(fmt::format("cannot read the reply of {}: {}", where, waiting.timed_out));
        if (read_ec) co_return core::fail(fmt::format("cannot read the reply of {}: {}", where, read_ec.message()));
    }
    co_return parser.release();
}

}  // namespace

core::awaitable<core::Result<HttpsReply>> https_get(std::string url, std::size_t max_body, HttpsTimeouts timeouts) {
    // The budget starts before anything else, so parsing, lookup, connect, handshake and every
    // read all count against the overall limit.
    const Budget budget(timeouts.overall);
    HOLVEX_CO_TRY(auto target, target_of(url));
    HOLVEX_CO_TRY(auto context, verifying_context());
    const std::string where = fmt::format("{}:{}", target.host, target.port);
    // The stream refers to the context, which is declared first and so outlives it.
    Stream stream(co_await asio::this_coro::executor, *context);
    HOLVEX_CO_TRY_VOID(co_await open(stream, target, where, timeouts, budget));

    // 11 means HTTP/1.1, which requires the Host header set on the next line.
    http::request<http::empty_body> request{http::verb::get, target.path, 11};
    request.set(http::field::host, target.host_header);
    request.set(http::field::user_agent, "holvex/" HOLVEX_VERSION);
    const auto sending = budget.stage(timeouts.stall);
    beast::get_lowest_layer(stream).expires_after(sending.time);
    auto [write_ec, written] = co_await http::async_write(stream, request, core::use_tuple);
    if (write_ec == beast::error::timeout)
        co_return core::fail(fmt::format("cannot send the request to {}: {}", where, sending.timed_out));
    if (write_ec) co_return core::fail(fmt::format("cannot send the request to {}: {}", where, write_ec.message()));

    HOLVEX_CO_TRY(auto response, co_await read_reply(stream, where, max_body, timeouts, budget));
    const unsigned status = response.result_int();
    // Any 3xx status is a failure carrying the Location header, which is empty when there is none;
    // every other status, 404 included, comes back as a reply.
    if (status >= 300 && status < 400) {
        const auto location = response[http::field::location];
        co_return core::fail(fmt::format("{} redirected to {:?}; redirects are not followed", where,
                                         std::string_view(location.data(), location.size())));
    }
    co_return HttpsReply{status, std::string(response.reason()), std::move(response.body())};
}

}  // namespace holvex::shell
