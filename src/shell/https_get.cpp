// g++ 12 reports the frames of large coroutines as mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "shell/https_get.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <variant>

#include "core/runtime.hpp"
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

// What https_get needs from the URL, split for the resolver, the certificate check, the Host
// header and the request line.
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
    if (url.host->kind == core::UrlHost::Kind::Ipv6) out.host = out.host.substr(1, out.host.size() - 2);
    out.port = std::to_string(url.port.value_or(https_port));
    out.host_header = url.host_and_port();
    out.path = url.pathname() + (url.query ? "?" + *url.query : "");
    return out;
}

// Loads the system's default certificate authorities and requires a verified peer certificate. A
// failed load is an error rather than a context with no authorities.
core::Result<std::shared_ptr<ssl::context>> verifying_context() {
    auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
    boost::system::error_code ec;
    context->set_default_verify_paths(ec);
    if (ec) return core::fail(fmt::format("cannot load the system's certificate authorities: {}", ec.message()));
    context->set_verify_mode(ssl::verify_peer);
    return context;
}

// The certificate must name the host: its DNS name, or its address for an IP.
core::Status expect_host(SSL* handle, const Target& target) {
    X509_VERIFY_PARAM* param = SSL_get0_param(handle);
    // A wildcard must cover a whole label: *.example.com can match, a partial one such as
    // w*.example.com cannot.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    const int ok = target.host_is_address
                       ? X509_VERIFY_PARAM_set1_ip_asc(param, target.host.c_str())
                       : X509_VERIFY_PARAM_set1_host(param, target.host.c_str(), target.host.size());
    if (ok != 1) return core::fail(fmt::format("cannot verify the server name {:?}", target.host));
    // SNI is sent only for names, not for literal addresses.
    if (!target.host_is_address) SSL_set_tlsext_host_name(handle, target.host.c_str());
    return {};
}

using Stream = beast::ssl_stream<beast::tcp_stream>;

// Resolve, connect, set the expected host, then handshake. The host must be set before the
// handshake because the certificate is checked during it. On a failed handshake the verify result
// is read, so a rejected certificate is reported by its reason instead of the generic handshake
// error.
core::awaitable<core::Status> open(Stream& stream, const Target& target, const std::string& where) {
    tcp::resolver resolver(co_await asio::this_coro::executor);
    auto [resolve_ec, endpoints] = co_await resolver.async_resolve(target.host, target.port, core::use_tuple);
    if (resolve_ec) co_return core::fail(fmt::format("cannot resolve {}: {}", target.host, resolve_ec.message()));
    auto connect_ec = co_await platform::connect_close_on_exec(beast::get_lowest_layer(stream), endpoints);
    if (connect_ec) co_return core::fail(fmt::format("cannot connect to {}: {}", where, connect_ec.message()));
    HOLVEX_CO_TRY_VOID(expect_host(stream.native_handle(), target));
    auto [handshake_ec] = co_await stream.async_handshake(ssl::stream_base::client, core::use_tuple);
    if (!handshake_ec) co_return core::Status{};
    const long verify = SSL_get_verify_result(stream.native_handle());
    if (verify != X509_V_OK)
        co_return core::fail(fmt::format("TLS handshake with {} failed: certificate verify failed ({})", where,
                                         X509_verify_cert_error_string(verify)));
    co_return core::fail(fmt::format("TLS handshake with {} failed: {}", where, handshake_ec.message()));
}

}  // namespace

// The parser caps the body at max_body bytes. A 3xx reply is turned into an error naming its
// Location instead of being followed; any other status, 4xx and 5xx included, is returned for the
// caller to judge. The context is declared before the stream, so it outlives the stream that uses
// it.
core::awaitable<core::Result<HttpsReply>> https_get(std::string url, std::size_t max_body) {
    HOLVEX_CO_TRY(auto target, target_of(url));
    HOLVEX_CO_TRY(auto context, verifying_context());
    const std::string where = fmt::format("{}:{}", target.host, target.port);
    Stream stream(co_await asio::this_coro::executor, *context);
    HOLVEX_CO_TRY_VOID(co_await open(stream, target, where));

    // 11 is HTTP/1.1 in Beast's version encoding; the request has no body.
    http::request<http::empty_body> request{http::verb::get, target.path, 11};
    request.set(http::field::host, target.host_header);
    request.set(http::field::user_agent, "holvex/" HOLVEX_VERSION);
    auto [write_ec, written] = co_await http::async_write(stream, request, core::use_tuple);
    if (write_ec) co_return core::fail(fmt::format("cannot send the request to {}: {}", where, write_ec.message()));

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(max_body);
    auto [read_ec, read] = co_await http::async_read(stream, buffer, parser, core::use_tuple);
    // The size cap gets its own message so the caller sees it rather than a generic read error.
    if (read_ec == http::error::body_limit)
        co_return core::fail(fmt::format("the reply of {} is larger than {} bytes", where, max_body));
    if (read_ec) co_return core::fail(fmt::format("cannot read the reply of {}: {}", where, read_ec.message()));
    auto response = parser.release();
    const unsigned status = response.result_int();
    if (status >= 300 && status < 400) {
        const auto location = response[http::field::location];
        co_return core::fail(fmt::format("{} redirected to {:?}; redirects are not followed", where,
                                         std::string_view(location.data(), location.size())));
    }
    co_return HttpsReply{status, std::string(response.reason()), std::move(response.body())};
}

}  // namespace holvex::shell
