/*
 * A GET and upgrade client for a cluster API server. Client::create parses the server URL and
 * builds a TLS context from the configured certificate material. request_json gets credentials,
 * takes a pooled keep-alive connection made with the same TLS context or opens a new one, sends
 * the GET, and turns the reply into JSON or an error carrying the server's own Status message.
 * upgrade_connection opens a raw Wire instead, for a long-lived upgraded stream. The shared State
 * holds the idle pool and the cached plugin credential under one mutex, and a semaphore lets only
 * one plugin run at a time.
 */
#include "kube/client.hpp"

#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <mutex>
#include <optional>

#include "core/base64.hpp"
#include "core/percent_encoding.hpp"
#include "core/runtime.hpp"
#include "core/semaphore.hpp"
#include "core/time_limit.hpp"
#include "kube/connection.hpp"
#include "kube/exec_credential.hpp"
#include "platform/close_on_exec_socket.hpp"

namespace holvex::kube {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace json = boost::json;
namespace ssl = asio::ssl;
using asio::ip::tcp;
using core::Error;
using core::fail;
using core::Result;
using core::Status;
using core::timed_out_after;

namespace {

using Response = http::response<http::string_body>;

// tls is the context to connect with. from_plugin marks credentials from the exec plugin, so a 401
// can drop the cached plugin credential.
struct Credentials {
    std::string authorization;  // the Authorization header, or empty
    std::shared_ptr<ssl::context> tls;
    bool from_plugin = false;
};

// Accepts IPv4 and IPv6 text. The result chooses between server-name checks and IP-address checks.
bool is_ip_address(const std::string& host) {
    boost::system::error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

// Text that is all whitespace gives an empty string; " abc\n" gives "abc".
std::string trim(std::string s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// The PEM text given inline or in the named file; neither gives nothing.
Result<std::optional<std::string>> pem_source(const std::optional<std::string>& data,
                                              const std::optional<std::filesystem::path>& file) {
    // Inline data wins when both data and a file are given. A file that cannot be read is an
    // error.
    if (data) return data;
    if (!file) return std::optional<std::string>{};
    HOLVEX_TRY(auto text, read_text_file(*file));
    return std::optional<std::string>(std::move(text));
}

Result<std::shared_ptr<ssl::context>> make_tls_context(const ClusterConfig& config,
                                                       const std::optional<std::string>& ca_pem,
                                                       const std::optional<std::string>& cert_pem,
                                                       const std::optional<std::string>& key_pem) {
    auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
    // AES-128-GCM first, as kubectl offers it: cheaper than AES-256 for every byte of a port-forward.
    SSL_CTX_set_ciphersuites(ctx->native_handle(),
                             "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256");
    boost::system::error_code ec;
    // With verification off, no certificate authority is loaded at all, but a client certificate
    // is still installed below.
    if (config.insecure_skip_tls_verify) {
        ctx->set_verify_mode(ssl::verify_none);
    } else {
        ctx->set_verify_mode(ssl::verify_peer);
        // A configured certificate authority is used instead of the system store, not in addition
        // to it.
        if (ca_pem) {
            ctx->add_certificate_authority(asio::buffer(*ca_pem), ec);
            if (ec)
                return fail(
                    fmt::format("the cluster's certificate authority is not a PEM certificate: {}", ec.message()));
        } else {
            ctx->set_default_verify_paths(ec);
            if (ec) return fail(fmt::format("cannot load the system's certificate authorities: {}", ec.message()));
        }
    }
    // Certificate and key must come together. One without the other is an error rather than being
    // ignored.
    if (cert_pem.has_value() != key_pem.has_value())
        return fail("the user has a client certificate without a key, or a key without a certificate");
    if (cert_pem) {
        ctx->use_certificate_chain(asio::buffer(*cert_pem), ec);
        if (ec) return fail(fmt::format("the user's client certificate cannot be used: {}", ec.message()));
        ctx->use_private_key(asio::buffer(*key_pem), ssl::context::pem, ec);
        if (ec) return fail(fmt::format("the user's client key cannot be used: {}", ec.message()));
    }
    return ctx;
}

// A connection goes back to the pool only when the reply allows keep-alive.
bool reusable(const Response& response) {
    return response.keep_alive();
}

// Works on plain and TLS streams alike. The buffer belongs to the connection, so bytes read past
// one reply stay there for the next request on a reused connection.
template <class Stream>
asio::awaitable<Result<Response>> exchange_on(Stream& stream, beast::flat_buffer& buffer,
                                              const http::request<http::empty_body>& request, std::size_t limit) {
    const std::string target(request.target());
    auto [write_ec, written] = co_await http::async_write(stream, request, core::use_tuple);
    if (write_ec) co_return fail(fmt::format("cannot send GET {}: {}", target, write_ec.message()));
    http::response_parser<http::string_body> parser;
    // Caps the body at `limit` bytes. Reaching the cap gets its own message instead of the generic
    // read error.
    parser.body_limit(limit);
    auto [read_ec, read] = co_await http::async_read(stream, buffer, parser, core::use_tuple);
    if (read_ec == http::error::body_limit)
        co_return fail(fmt::format("the reply to GET {} is larger than {} bytes", target, limit));
    if (read_ec) co_return fail(fmt::format("cannot read the reply to GET {}: {}", target, read_ec.message()));
    co_return parser.release();
}

// The cluster's own message for a refused request.
std::optional<std::string> status_message(const json::value& body) {
    // Only an object of kind "Status" counts. A non-empty message is preferred over the reason, so
    // {"kind":"Status","message":"","reason":"Forbidden"} gives "Forbidden".
    const auto* object = body.if_object();
    if (object == nullptr) return std::nullopt;
    const auto* kind = object->if_contains("kind");
    if (kind == nullptr || !kind->is_string() || kind->as_string() != "Status") return std::nullopt;
    const auto* message = object->if_contains("message");
    if (message != nullptr && message->is_string() && !message->as_string().empty())
        return std::string(message->as_string());
    const auto* reason = object->if_contains("reason");
    if (reason != nullptr && reason->is_string() && !reason->as_string().empty())
        return std::string(reason->as_string());
    return std::nullopt;
}

Result<json::value> interpret(const Response& response, std::string_view target) {
    const unsigned code = response.result_int();
    const bool success = code >= 200 && code < 300;
    boost::system::error_code ec;
    // The body is parsed even for a failure, to pick up a Status message. A non-JSON failure body
    // falls back to the code and reason phrase, e.g. "the server answered GET /x with 503 Service
    // Unavailable".
    json::value body = json::parse(response.body(), ec);
    if (!success) {
        if (!ec) {
            if (auto message = status_message(body)) return fail(*message);
        }
        return fail(fmt::format("the server answered GET {} with {} {}", target, code, std::string(response.reason())));
    }
    if (ec) return fail(fmt::format("the reply to GET {} is not valid JSON: {}", target, ec.message()));
    // A 2xx reply can still carry a Status whose status is "Failure". It becomes an error only
    // when it has a message or reason; otherwise the body is returned as it is.
    if (const auto* object = body.if_object()) {
        const auto* status = object->if_contains("status");
        if (status != nullptr && status->is_string() && status->as_string() == "Failure") {
            if (auto message = status_message(body)) return fail(*message);
        }
    }
    return body;
}

}  // namespace

// Shared by every copy of a Client and by running requests. The fields above the mutex are set
// once in create and read without locking. idle, plugin_credential and plugin_tls are read and
// written under the mutex.
struct Client::State {
    asio::any_io_executor executor;
    ServerUrl url;
    ClusterConfig config;  // holds secrets: never formatted into a text
    ClientOptions options;
    std::optional<std::string> ca_pem;
    std::shared_ptr<ssl::context> base_tls;

    mutable std::mutex mutex;
    std::vector<std::unique_ptr<Connection>> idle;
    std::optional<ExecCredential> plugin_credential;
    std::shared_ptr<ssl::context> plugin_tls;
    // The permit count of 1 keeps plugin runs one at a time.
    std::shared_ptr<core::Semaphore> plugin_runs = core::Semaphore::create(1);

    asio::awaitable<Result<Credentials>> credentials();
    asio::awaitable<Result<beast::tcp_stream>> connect_tcp() const;
    // Sets the name the server's certificate must carry.
    core::Status expect_server(SSL* tls) const;
    core::Error handshake_failure(SSL* tls, const boost::system::error_code& ec) const;
    // For requests.
    asio::awaitable<Result<std::unique_ptr<Connection>>> connect(std::shared_ptr<ssl::context> tls) const;
    // For an upgrade to a long-lived stream.
    asio::awaitable<Result<std::unique_ptr<Wire>>> connect_wire(std::shared_ptr<ssl::context> tls) const;
    std::unique_ptr<Connection> take_idle(const std::shared_ptr<ssl::context>& tls);
    void put_idle(std::unique_ptr<Connection> connection);
    // The plugin's credential while it is valid.
    std::optional<ExecCredential> current_plugin_credential() const;
    void forget_plugin_credential();
    std::string host_header() const;
};

Result<ServerUrl> ServerUrl::parse(std::string_view url) {
    ServerUrl out;
    std::string_view rest = url;
    if (rest.starts_with("https://")) {
        rest.remove_prefix(8);
    } else if (rest.starts_with("http://")) {
        rest.remove_prefix(7);
        out.tls = false;
    } else {
        return fail(fmt::format("the server URL {:?} does not start with https:// or http://", url));
    }
    // Without a slash, npos makes the whole rest the authority and the prefix empty.
    const auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    out.path_prefix = slash == std::string_view::npos ? "" : std::string(rest.substr(slash));
    while (out.path_prefix.ends_with('/')) out.path_prefix.pop_back();
    if (authority.find('@') != std::string_view::npos)
        return fail("the server URL must not carry a user name or password");
    std::string_view port;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return fail(fmt::format("the server URL {:?} is malformed", url));
        out.host = std::string(authority.substr(1, close - 1));
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') return fail(fmt::format("the server URL {:?} is malformed", url));
            port = authority.substr(close + 2);
        }
    } else {
        // Without a colon, rfind gives npos and substr takes the whole authority as the host with
        // no port.
        const auto colon = authority.rfind(':');
        out.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    }
    if (out.host.empty()) return fail(fmt::format("the server URL {:?} has no host", url));
    // A port must be all digits. An empty port takes the scheme's default.
    if (!port.empty() && port.find_first_not_of("0123456789") != std::string_view::npos)
        return fail(fmt::format("the server URL {:?} has an invalid port", url));
    out.port = port.empty() ? (out.tls ? "443" : "80") : std::string(port);
    return out;
}

// Names and values are percent-encoded separately and joined with '&' in query order. An empty
// query gives an empty string, which callers leave out.
std::string encode_query(const Query& query) {
    std::string out;
    for (const auto& [name, value] : query) {
        if (!out.empty()) out += '&';
        out += core::percent_encode_component(name);
        out += '=';
        out += core::percent_encode_component(value);
    }
    return out;
}

Result<Client> Client::create(asio::any_io_executor executor, const ClusterConfig& config, ClientOptions options) {
    auto state = std::make_shared<State>();
    state->executor = std::move(executor);
    HOLVEX_TRY(state->url, ServerUrl::parse(config.server));
    state->config = config;
    state->options = options;
    // Plain http needs no TLS material. base_tls stays null, and connect treats a null context as
    // a plain connection.
    if (state->url.tls) {
        HOLVEX_TRY(state->ca_pem, pem_source(config.ca_data, config.ca_file));
        HOLVEX_TRY(auto cert, pem_source(config.client_certificate_data, config.client_certificate_file));
        HOLVEX_TRY(auto key, pem_source(config.client_key_data, config.client_key_file));
        HOLVEX_TRY(state->base_tls, make_tls_context(config, state->ca_pem, cert, key));
    }
    return Client(std::move(state));
}

const std::string& Client::default_namespace() const {
    return state_->config.default_namespace;
}

asio::any_io_executor Client::executor() const {
    return state_->executor;
}

std::size_t Client::idle_connections() const {
    std::lock_guard lock(state_->mutex);
    return state_->idle.size();
}

std::string Client::State::host_header() const {
    // The port is left out when it is the scheme default, and a host containing ':' is bracketed.
    // Host "::1" with port "6443" gives "[::1]:6443".
    const bool default_port = url.port == (url.tls ? "443" : "80");
    const std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
    return default_port ? host : host + ":" + url.port;
}

std::optional<ExecCredential> Client::State::current_plugin_credential() const {
    std::lock_guard lock(mutex);
    const auto now = std::chrono::system_clock::now();
    // A credential without an expiration stays valid until a 401 makes the client forget it.
    if (plugin_credential && (!plugin_credential->expiration || now < *plugin_credential->expiration))
        return plugin_credential;
    return std::nullopt;
}

void Client::State::forget_plugin_credential() {
    std::lock_guard lock(mutex);
    plugin_credential.reset();
}

asio::awaitable<Result<Credentials>> Client::State::credentials() {
    Credentials out{"", base_tls, false};
    // An exec plugin takes priority over every other credential in the config.
    if (config.exec) {
        std::optional<ExecCredential> cred = current_plugin_credential();
        // One run at a time: the requests that wait take what it gave.
        std::optional<core::Semaphore::Permit> running;
        if (!cred) {
            auto permit = co_await plugin_runs->acquire();
            running.emplace(std::move(permit));
            // The cache is checked again after getting the permit, because the run that held it
            // may have just stored a fresh credential. Only if it is still missing does this
            // request run the plugin.
            cred = current_plugin_credential();
        }
        if (!cred) {
            HOLVEX_CO_TRY(auto fresh, co_await run_exec_plugin(executor, *config.exec, options.exec_plugin_timeout));
            std::shared_ptr<ssl::context> tls = base_tls;
            // A plugin that returns a client certificate gets its own TLS context built on the
            // same certificate authority. Over plain http the certificate is not used.
            if (fresh.client_certificate_data && url.tls) {
                HOLVEX_CO_TRY(tls,
                              make_tls_context(config, ca_pem, fresh.client_certificate_data, fresh.client_key_data));
            }
            std::lock_guard lock(mutex);
            plugin_credential = fresh;
            if (fresh.client_certificate_data) plugin_tls = tls;
            cred = std::move(fresh);
        }
        // plugin_tls is read under the lock because another request's plugin run may replace it.
        std::lock_guard lock(mutex);
        if (cred->client_certificate_data && plugin_tls) out.tls = plugin_tls;
        if (cred->token) out.authorization = "Bearer " + *cred->token;
        out.from_plugin = true;
        co_return out;
    }
    // Without a plugin, a static token wins over a token file, which wins over a user name and
    // password. None of these leaves the header empty and unsent.
    if (config.token) {
        out.authorization = "Bearer " + *config.token;
    } else if (config.token_file) {
        // Read for every request: service-account tokens are rotated in place.
        HOLVEX_CO_TRY(auto token, read_text_file(*config.token_file));
        out.authorization = "Bearer " + trim(std::move(token));
    } else if (config.username && config.password) {
        // A user "a" with password "b" gives "Basic YTpi", the Base64 of "a:b".
        out.authorization = "Basic " + core::base64_encode(*config.username + ":" + *config.password);
    }
    co_return out;
}

std::unique_ptr<Connection> Client::State::take_idle(const std::shared_ptr<ssl::context>& tls) {
    std::lock_guard lock(mutex);
    for (auto it = idle.begin(); it != idle.end(); ++it) {
        // Connections are matched by TLS context pointer, so one made with one client identity is
        // never reused with another. Plain connections match a null context.
        if ((*it)->tls == tls) {
            auto connection = std::move(*it);
            idle.erase(it);
            return connection;
        }
    }
    return nullptr;
}

void Client::State::put_idle(std::unique_ptr<Connection> connection) {
    std::lock_guard lock(mutex);
    // Beyond max_idle_connections the connection is simply dropped instead of pooled.
    if (idle.size() < options.max_idle_connections) idle.push_back(std::move(connection));
}

namespace {

// Requests and port-forward frames are written whole; holding a small one
// back for the ACK of the one before (Nagle) only delays it.
void send_at_once(tcp::socket& socket) {
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
}

}  // namespace

asio::awaitable<Result<beast::tcp_stream>> Client::State::connect_tcp() const {
    const std::string where = fmt::format("{}:{}", url.host, url.port);
    tcp::resolver resolver(executor);
    auto [resolve_ec, endpoints] = co_await resolver.async_resolve(url.host, url.port, core::use_tuple);
    if (resolve_ec) co_return fail(fmt::format("cannot resolve {}: {}", url.host, resolve_ec.message()));
    beast::tcp_stream tcp(executor);
    // The deadline is cleared right after connecting, so it bounds only the connect and not later
    // reads and writes.
    tcp.expires_after(options.connect_timeout);
    auto ec = co_await platform::connect_close_on_exec(tcp, endpoints);
    tcp.expires_never();
    if (ec == beast::error::timeout)
        co_return fail(fmt::format("cannot connect to {}: {}", where, timed_out_after(options.connect_timeout)));
    if (ec) co_return fail(fmt::format("cannot connect to {}: {}", where, ec.message()));
    send_at_once(tcp.socket());
    co_return tcp;
}

Status Client::State::expect_server(SSL* tls) const {
    // tls_server_name overrides the URL host for both the name sent and the name verified. The
    // name is sent only when it is not an IP address.
    const std::string name = config.tls_server_name.value_or(url.host);
    if (!is_ip_address(name)) SSL_set_tlsext_host_name(tls, name.c_str());
    if (config.insecure_skip_tls_verify) return Status{};
    X509_VERIFY_PARAM* param = SSL_get0_param(tls);
    // A wildcard must cover a whole label: "*.example" can match, "w*.example" cannot.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    const int ok = is_ip_address(name) ? X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str())
                                       : X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size());
    if (ok != 1) return fail(fmt::format("cannot verify the server name {:?}", name));
    return Status{};
}

Error Client::State::handshake_failure(SSL* tls, const boost::system::error_code& ec) const {
    const std::string where = fmt::format("{}:{}", url.host, url.port);
    // Both timeout codes are checked. One comes from the stream deadline in connect, the other
    // from the timer in connect_wire.
    if (ec == beast::error::timeout || ec == asio::error::timed_out)
        return Error(
            fmt::format("TLS handshake with {} failed: {}", where, timed_out_after(options.tls_handshake_timeout)));
    // A failed certificate check gives the verifier's reason instead of the generic handshake
    // error.
    const long verify = SSL_get_verify_result(tls);
    if (verify != X509_V_OK)
        return Error(fmt::format("TLS handshake with {} failed: certificate verify failed ({})", where,
                                 X509_verify_cert_error_string(verify)));
    return Error(fmt::format("TLS handshake with {} failed: {}", where, ec.message()));
}

asio::awaitable<Result<std::unique_ptr<Connection>>> Client::State::connect(std::shared_ptr<ssl::context> tls) const {
    HOLVEX_CO_TRY(auto tcp, co_await connect_tcp());
    auto connection = std::make_unique<Connection>();
    connection->tls = tls;
    if (!tls) {
        connection->plain.emplace(std::move(tcp));
        co_return connection;
    }
    auto& stream = connection->secure.emplace(std::move(tcp), *tls);
    HOLVEX_CO_TRY_VOID(expect_server(stream.native_handle()));
    // The deadline is cleared after the handshake, so it does not bound the requests that follow.
    beast::get_lowest_layer(stream).expires_after(options.tls_handshake_timeout);
    auto [ec] = co_await stream.async_handshake(ssl::stream_base::client, core::use_tuple);
    beast::get_lowest_layer(stream).expires_never();
    if (ec) co_return fail(handshake_failure(stream.native_handle(), ec));
    co_return connection;
}

asio::awaitable<Result<std::unique_ptr<Wire>>> Client::State::connect_wire(std::shared_ptr<ssl::context> tls) const {
    using namespace asio::experimental::awaitable_operators;
    HOLVEX_CO_TRY(auto tcp, co_await connect_tcp());
    // Wire takes the raw socket rather than the beast stream, so the handshake deadline here is a
    // separate timer raced against it.
    auto wire = std::make_unique<Wire>(tcp.release_socket(), tls);
    if (!tls) co_return wire;
    HOLVEX_CO_TRY_VOID(expect_server(wire->tls_handle()));
    asio::steady_timer deadline(co_await asio::this_coro::executor, options.tls_handshake_timeout);
    // The || operator cancels whichever operation loses. Index 1 means the timer finished first,
    // which is reported as timed_out.
    auto outcome = co_await (wire->handshake() || deadline.async_wait(core::use_tuple));
    const auto ec = outcome.index() == 1 ? make_error_code(asio::error::timed_out) : std::get<0>(outcome);
    if (ec) co_return fail(handshake_failure(wire->tls_handle(), ec));
    co_return wire;
}

// Not a member coroutine: the request holds the state itself, so the client
// handle it was started from may be gone before it is awaited.
static asio::awaitable<Result<json::value>> request_json(std::shared_ptr<Client::State> state, std::string path,
                                                         Query query) {
    Client::State& s = *state;
    // Prefix "/base", path "/api/v1/pods" and {limit: "1"} give "/base/api/v1/pods?limit=1".
    std::string target = s.url.path_prefix + path;
    if (!query.empty()) target += "?" + encode_query(query);
    // Credentials are fetched once per request, before any connection, so a retry reuses them.
    HOLVEX_CO_TRY(auto credentials, co_await s.credentials());

    http::request<http::empty_body> request{http::verb::get, target, 11};
    request.set(http::field::host, s.host_header());
    request.set(http::field::user_agent, "holvex");
    request.set(http::field::accept, "application/json");
    if (!credentials.authorization.empty()) request.set(http::field::authorization, credentials.authorization);

    // A kept-alive connection may have been closed by the server meanwhile:
    // a failure on a reused one is retried once on a fresh connection.
    for (int attempt = 0;; ++attempt) {
        // Only the first attempt may take a pooled connection. The retry always connects fresh and
        // its failure is final, so the loop runs at most twice.
        auto connection = attempt == 0 ? s.take_idle(credentials.tls) : nullptr;
        const bool reused = connection != nullptr;
        if (!connection) {
            HOLVEX_CO_TRY(connection, co_await s.connect(credentials.tls));
        }
        // (Not a conditional expression: g++ 12 destroys a co_await result
        // twice when both arms of ?: await.)
        Result<Response> response = fail("no connection");
        if (connection->secure)
            response =
                co_await exchange_on(*connection->secure, connection->buffer, request, s.options.max_reply_bytes);
        else
            response = co_await exchange_on(*connection->plain, connection->buffer, request, s.options.max_reply_bytes);
        // A failure on a fresh connection is returned at once. A failure on a reused one is taken
        // as the server having closed it.
        if (!response) {
            if (reused) continue;
            co_return fail(std::move(response).error());
        }
        // Pooling happens before interpret, so a keep-alive connection goes back to the pool even
        // when its reply is an error status.
        if (reusable(*response)) s.put_idle(std::move(connection));
        // A 401 on plugin credentials drops the cached credential, so the next request runs the
        // plugin again.
        if (response->result() == http::status::unauthorized && credentials.from_plugin) s.forget_plugin_credential();
        co_return interpret(*response, target);
    }
}

asio::awaitable<Result<json::value>> Client::get_json(std::string path, Query query) const {
    return request_json(state_, std::move(path), std::move(query));
}

static asio::awaitable<Result<UpgradeConnection>> upgrade_connection(std::shared_ptr<Client::State> state) {
    UpgradeConnection out;
    out.path_prefix = state->url.path_prefix;
    out.host = state->host_header();
    // upgrade_timeout is handed to the caller for the upgrade handshake. The TLS handshake here is
    // bounded by tls_handshake_timeout instead.
    out.handshake_timeout = state->options.upgrade_timeout;
    HOLVEX_CO_TRY(auto credentials, co_await state->credentials());
    out.authorization = std::move(credentials.authorization);
    // The wire is made with the same TLS context choice as requests, but it is never taken from or
    // returned to the pool.
    HOLVEX_CO_TRY(out.wire, co_await state->connect_wire(credentials.tls));
    co_return out;
}

asio::awaitable<Result<UpgradeConnection>> Client::open_upgrade() const {
    return upgrade_connection(state_);
}

}  // namespace holvex::kube
