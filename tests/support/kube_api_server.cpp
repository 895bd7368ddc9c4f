#include "support/kube_api_server.hpp"

#include <fmt/format.h>
#include <openssl/x509.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <map>
#include <mutex>
#include <thread>

#include "core/base64.hpp"
#include "core/runtime.hpp"
#include "kube/wire.hpp"
#include "support/wire_stream.hpp"

namespace holvex::test {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace json = boost::json;
namespace ssl = asio::ssl;
using asio::ip::tcp;

namespace {

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// One static row per served resource; the strings point at literals, so the rows can sit in a
// constexpr table.
struct ResourceInfo {
    Resource resource;
    const char* name;
    const char* singular;
    const char* kind;
    const char* group;  // "" for the core group
    const char* version;
    bool namespaced;
    const char* short_name;
};

// Discovery, path parsing and all_permissions all walk this table; an empty short_name means no
// short name is advertised.
constexpr ResourceInfo resource_table[] = {
    {Resource::namespaces, "namespaces", "namespace", "Namespace", "", "v1", false, "ns"},
    {Resource::services, "services", "service", "Service", "", "v1", true, "svc"},
    {Resource::pods, "pods", "pod", "Pod", "", "v1", true, "po"},
    {Resource::endpointslices, "endpointslices", "endpointslice", "EndpointSlice", "discovery.k8s.io", "v1", true, ""},
};

// Linear search; a Resource missing from the table throws logic_error.
const ResourceInfo& info(Resource r) {
    for (const auto& i : resource_table)
        if (i.resource == r) return i;
    throw std::logic_error("unknown resource");
}

std::string api_version(const ResourceInfo& i) {
    // Core-group resources report the bare version, "v1", and others report "group/version", e.g.
    // "discovery.k8s.io/v1".
    return std::string(i.group).empty() ? i.version : fmt::format("{}/{}", i.group, i.version);
}

// Decodes query-string style: '+' becomes a space, and "%2F" becomes '/'; stoi throws
// std::invalid_argument when the two characters after '%' are not hex.
std::string url_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Always yields at least one piece and keeps empty ones: "a,,b" gives {"a", "", "b"} and "" gives
// {""}. With at == npos, at - start is huge, so substr takes the rest.
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const auto at = text.find(separator, start);
        out.emplace_back(text.substr(start, at - start));
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return out;
}

// Trims spaces only, not tabs; an all-space text gives an empty string.
std::string trim(std::string_view s) {
    const auto first = s.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return std::string(s.substr(first, s.find_last_not_of(' ') - first + 1));
}

// Builds the Status object sent with error replies; the same code also becomes the HTTP status in
// status_reply.
json::object status_body(unsigned code, const std::string& reason, const std::string& message) {
    return json::object{{"kind", "Status"},    {"apiVersion", "v1"}, {"metadata", json::object{}},
                        {"status", "Failure"}, {"message", message}, {"reason", reason},
                        {"code", code}};
}

// Null when metadata is missing or not an object, so the readers below treat such objects as
// having no metadata.
const json::object* metadata_of(const json::object& o) {
    const auto* m = o.if_contains("metadata");
    return m && m->is_object() ? &m->as_object() : nullptr;
}

// A missing or non-string field reads as empty text.
std::string meta_text(const json::object& o, std::string_view key) {
    const auto* m = metadata_of(o);
    if (!m) return {};
    const auto* v = m->if_contains(key);
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

// nullopt tells a missing label apart from one whose value is empty.
std::optional<std::string> label_of(const json::object& o, const std::string& key) {
    const auto* m = metadata_of(o);
    if (!m) return std::nullopt;
    const auto* labels = m->if_contains("labels");
    if (!labels || !labels->is_object()) return std::nullopt;
    const auto* v = labels->as_object().if_contains(key);
    if (!v || !v->is_string()) return std::nullopt;
    return std::string(v->as_string());
}

// Equality-based label selectors: k=v, k==v, k!=v, k, !k joined by ",".
std::optional<std::string> label_mismatch_or_error(const json::object& o, const std::string& selector, bool& matches) {
    // Parse errors come back through the return value and the verdict through matches. Every term
    // must hold: once a term fails, matches stays false, yet later terms are still checked, and an
    // empty one still returns an error.
    matches = true;
    // An empty or all-space selector matches every object.
    if (trim(selector).empty()) return std::nullopt;
    for (const auto& raw : split(selector, ',')) {
        const std::string term = trim(raw);
        if (term.empty()) return "empty term in label selector";
        // != is tested before = because "a!=b" also contains '='. A missing label is never equal,
        // so k!=v keeps objects without k.
        if (auto ne = term.find("!="); ne != std::string::npos) {
            if (label_of(o, trim(term.substr(0, ne))) == trim(term.substr(ne + 2))) matches = false;
        } else if (auto eq = term.find('='); eq != std::string::npos) {
            // Skips one more character for "==": in "app==web" eq is 3, so the value starts at 5.
            const std::size_t value_at = term.compare(eq, 2, "==") == 0 ? eq + 2 : eq + 1;
            // A missing label never equals the value, even an empty one, since nullopt != "" is
            // true.
            if (label_of(o, trim(term.substr(0, eq))) != trim(term.substr(value_at))) matches = false;
        } else if (term.starts_with('!')) {
            // !k keeps only objects without label k; a bare k needs the label to exist, with any
            // value.
            if (label_of(o, trim(term.substr(1)))) matches = false;
        } else {
            if (!label_of(o, term)) matches = false;
        }
    }
    return std::nullopt;
}

// Only metadata.name and metadata.namespace are understood. Any other field, or a term with no
// '=', returns an error that api_request turns into a 400.
std::optional<std::string> field_mismatch_or_error(const json::object& o, const std::string& selector, bool& matches) {
    matches = true;
    if (trim(selector).empty()) return std::nullopt;
    for (const auto& raw : split(selector, ',')) {
        const std::string term = trim(raw);
        // As in the label parser, != is looked for first; for "metadata.name==x" the == check
        // below moves the value start past both signs.
        const bool negated = term.find("!=") != std::string::npos;
        const auto op = negated ? term.find("!=") : term.find('=');
        if (op == std::string::npos) return fmt::format("invalid field selector term {}", term);
        const std::string field = trim(term.substr(0, op));
        std::size_t value_at = op + (negated ? 2 : 1);
        if (!negated && term.compare(op, 2, "==") == 0) value_at = op + 2;
        const std::string value = trim(term.substr(value_at));
        std::string actual;
        if (field == "metadata.name")
            actual = meta_text(o, "name");
        else if (field == "metadata.namespace")
            actual = meta_text(o, "namespace");
        else
            return fmt::format("field label not supported: {}", field);
        // A term fails when equality and negation agree: name=a on an object named b gives false
        // == false, and name!=a on an object named a gives true == true.
        if ((actual == value) == negated) matches = false;
    }
    return std::nullopt;
}

// The identity a credential maps to: its name appears in Forbidden messages, and its rights decide
// allowed().
struct User {
    std::string name;
    std::vector<Permission> rights;
};

// The parts of an API path: /api/v1[/namespaces/NS]/RESOURCE[/NAME] or
// /apis/GROUP/VERSION[/namespaces/NS]/RESOURCE[/NAME].
struct ApiPath {
    // Points into resource_table; never null in an ApiPath that parse_api_path returns.
    const ResourceInfo* resource = nullptr;
    std::string namespace_;
    std::string name;
};

// Gets segments that are already decoded and have no empty parts; only version v1 is accepted, for
// the core group and for named groups alike.
std::optional<ApiPath> parse_api_path(const std::vector<std::string>& segments) {
    std::size_t at = 0;
    std::string group;
    if (segments.size() >= 2 && segments[0] == "api" && segments[1] == "v1") {
        at = 2;
    } else if (segments.size() >= 3 && segments[0] == "apis") {
        group = segments[1];
        if (segments[2] != "v1") return std::nullopt;
        at = 3;
    } else {
        return std::nullopt;
    }
    ApiPath out;
    std::vector<std::string> rest(segments.begin() + static_cast<std::ptrdiff_t>(at), segments.end());
    // /namespaces/NS/RESOURCE... unless it is a get of one namespace.
    if (rest.size() >= 3 && rest[0] == "namespaces") {
        out.namespace_ = rest[1];
        rest.erase(rest.begin(), rest.begin() + 2);
    }
    // With any namespace removed, one segment means a list and two mean a get; anything longer,
    // such as a subresource path, is unknown.
    if (rest.empty() || rest.size() > 2) return std::nullopt;
    for (const auto& i : resource_table)
        if (rest[0] == i.name && group == i.group) out.resource = &i;
    if (!out.resource) return std::nullopt;
    if (rest.size() == 2) out.name = rest[1];
    return out;
}

}  // namespace

// Grants list and get on every table resource in every namespace (an empty namespace_ means any,
// see allowed), plus portforward on pods.
std::vector<Permission> all_permissions() {
    std::vector<Permission> out;
    for (const auto& i : resource_table)
        for (const char* verb : {"list", "get"}) out.push_back({verb, i.resource, ""});
    out.push_back({"portforward", Resource::pods, ""});
    return out;
}

struct KubeApiServer::Impl {
    Options options;
    TestCa ca;
    asio::io_context io;
    // Handed to every TLS Wire that session() creates.
    std::shared_ptr<ssl::context> tls = std::make_shared<ssl::context>(ssl::context::tls_server);
    tcp::acceptor acceptor{io};
    std::thread thread;

    // mutable so that const readers such as authenticate and hooked can lock it; it guards every
    // field below except accepted, which is atomic.
    mutable std::mutex mutex;
    std::map<std::string, User> token_users;
    std::map<std::string, User> certificate_users;  // by subject CN
    // resource -> "namespace/name" -> object
    std::map<Resource, std::map<std::string, json::object>> objects;
    // stamp raises this for each stored object, and lists report it as their resourceVersion; it
    // starts at 100, so the first stamped object gets 101.
    std::uint64_t resource_version = 100;
    // The first stamped object gets a uid ending in 000000000001.
    std::uint64_t next_uid = 1;
    Hook hook;
    std::map<std::string, std::uint16_t> backends;                          // "namespace/pod/port" -> local port
    std::map<std::string, std::pair<std::string, std::size_t>> pod_errors;  // "namespace/pod/port" -> text, times
    std::vector<std::string> request_log;
    // Written on the server thread and read from test threads.
    std::atomic<std::size_t> accepted{0};

    void start();
    asio::awaitable<void> accept_loop();
    template <class Stream>
    asio::awaitable<void> serve(Stream& stream, beast::flat_buffer& buffer, std::optional<std::string> cert_user);
    asio::awaitable<void> session(tcp::socket socket);
    Response handle(const Request& request, const std::optional<std::string>& cert_user);
    std::optional<User> authenticate(const Request& request, const std::optional<std::string>& cert_user) const;
    template <class Stream>
    asio::awaitable<void> port_forward(Stream& stream, const Request& request, std::optional<std::string> cert_user);
    std::optional<RawReply> hooked(const std::string& target) const;
    Response api_request(const User& user, const ApiPath& path, const std::map<std::string, std::string>& query,
                         unsigned version);
    bool allowed(const User& user, const std::string& verb, Resource resource, const std::string& ns) const;
    void stamp(json::object& object, const std::string& ns);
};

namespace {

// prepare_payload sets Content-Length from the serialised body.
Response json_reply(unsigned version, unsigned code, const json::value& body) {
    Response r{static_cast<http::status>(code), version};
    r.set(http::field::content_type, "application/json");
    r.body() = json::serialize(body);
    r.prepare_payload();
    return r;
}

Response status_reply(unsigned version, unsigned code, const std::string& reason, const std::string& message) {
    return json_reply(version, code, status_body(code, reason, message));
}

// Sends a hook's reply as given, with its own status and content type.
Response raw_response(const RawReply& raw, unsigned version) {
    Response r{static_cast<http::status>(raw.status), version};
    r.set(http::field::content_type, raw.content_type);
    r.body() = raw.body;
    r.prepare_payload();
    return r;
}

// Lists only the table rows whose API version equals only_group's: Resource::pods picks every core
// v1 row, and Resource::endpointslices picks the discovery.k8s.io rows. Every resource advertises
// get and list, and pods are followed by the pods/portforward subresource.
json::object resource_list(std::string_view group_version, Resource only_group) {
    json::array resources;
    for (const auto& i : resource_table) {
        if (api_version(i) != api_version(info(only_group))) continue;
        json::object r{{"name", i.name},
                       {"singularName", i.singular},
                       {"namespaced", i.namespaced},
                       {"kind", i.kind},
                       {"verbs", json::array{"get", "list"}}};
        if (std::string(i.short_name).size()) r["shortNames"] = json::array{i.short_name};
        resources.push_back(std::move(r));
        if (i.resource == Resource::pods) {
            resources.push_back(json::object{{"name", "pods/portforward"},
                                             {"singularName", ""},
                                             {"namespaced", true},
                                             {"kind", "PodPortForwardOptions"},
                                             {"verbs", json::array{"create", "get"}}});
        }
    }
    return json::object{{"kind", "APIResourceList"},
                        {"apiVersion", "v1"},
                        {"groupVersion", group_version},
                        {"resources", std::move(resources)}};
}

}  // namespace

// Loads the certificate, key and CA before listening, so the first handshake has them; this
// happens even when options.tls is false.
void KubeApiServer::Impl::start() {
    const CertifiedKey server = ca.issue_server();
    tls->use_certificate_chain(asio::buffer(server.cert_pem));
    tls->use_private_key(asio::buffer(server.key_pem), ssl::context::pem);
    tls->add_certificate_authority(asio::buffer(ca.cert_pem()));
    // A client certificate is optional (token users have none) but checked when sent.
    tls->set_verify_mode(ssl::verify_peer);
    // Send the server certificate alone, as API servers do, not the CA with it.
    SSL_CTX_set_mode(tls->native_handle(), SSL_MODE_NO_AUTO_CHAIN);
    // Choose the TLS 1.3 cipher as API servers written in Go do: AES-128-GCM whenever the client offers it, whatever
    // the client's order.
    SSL_CTX_set_ciphersuites(tls->native_handle(),
                             "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256");
    // With server preference, the suite list above decides over the client's order.
    SSL_CTX_set_options(tls->native_handle(), SSL_OP_CIPHER_SERVER_PREFERENCE);

    // Port 0 lets the kernel choose; port() reads the chosen port back from the acceptor.
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
    // The accept loop is queued before the thread calls run(), so io has work and run() does not
    // return at once.
    asio::co_spawn(io, accept_loop(), asio::detached);
    thread = std::thread([this] {
        pthread_setname_np(pthread_self(), "kube-api");
        // Every coroutine of the server runs on this one thread until the destructor stops io.
        io.run();
    });
}

asio::awaitable<void> KubeApiServer::Impl::accept_loop() {
    while (true) {
        // An error, such as the one caused when the destructor closes the acceptor, ends the loop.
        auto [ec, socket] = co_await acceptor.async_accept(holvex::core::use_tuple);
        if (ec) co_return;
        ++accepted;
        // As API servers do: small WebSocket frames go out at once.
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        // Each connection gets its own detached coroutine, so a slow client does not hold up
        // accepting.
        asio::co_spawn(io, session(std::move(socket)), asio::detached);
    }
}

// Plain TCP is served directly. With TLS, the socket is wrapped in a Wire set to the server side,
// and after the handshake the client certificate's common name, if there is one, becomes the
// candidate certificate user.
asio::awaitable<void> KubeApiServer::Impl::session(tcp::socket socket) {
    beast::flat_buffer buffer;
    if (!options.tls) {
        beast::tcp_stream stream(std::move(socket));
        co_await serve(stream, buffer, std::nullopt);
        co_return;
    }
    auto wire = std::make_unique<holvex::kube::Wire>(std::move(socket), tls);
    SSL_set_accept_state(wire->tls_handle());
    // A failed handshake drops the connection without a reply.
    if (auto ec = co_await wire->handshake()) co_return;
    WireStream stream(std::move(wire), io.get_executor());
    std::optional<std::string> cert_user;
    // get1 hands over a reference, which X509_free below releases; a CN is used only when its text
    // is non-empty.
    if (X509* peer = SSL_get1_peer_certificate(stream.wire().tls_handle())) {
        char cn[256] = {};
        if (X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, cn, sizeof cn) > 0) cert_user = cn;
        X509_free(peer);
    }
    co_await serve(stream, buffer, cert_user);
}

// Reads requests on one connection until a read or write error, a reply without keep-alive, a
// WebSocket upgrade or a truncated reply. buffer carries bytes read past one request over to the
// next.
template <class Stream>
asio::awaitable<void> KubeApiServer::Impl::serve(Stream& stream, beast::flat_buffer& buffer,
                                                 std::optional<std::string> cert_user) {
    while (true) {
        Request request;
        auto [read_ec, read] = co_await http::async_read(stream, buffer, request, holvex::core::use_tuple);
        if (read_ec) co_return;
        const std::string target(request.target());
        {
            std::lock_guard lock(mutex);
            // Every target is logged before the hook, authentication and upgrades, so requests()
            // also shows refused requests and port-forwards.
            request_log.push_back(target);
        }
        // The hook is asked once per request; its delay applies even when a normal reply or an
        // upgrade follows.
        const auto raw = hooked(target);
        if (raw && raw->delay.count() > 0) {
            asio::steady_timer timer(io, raw->delay);
            co_await timer.async_wait(holvex::core::use_tuple);
        }
        // An upgrade always leaves the loop, accepted or refused, because port_forward then owns
        // the connection; a hook reply is ignored here apart from its delay.
        if (websocket::is_upgrade(request)) {
            co_await port_forward(stream, request, cert_user);
            co_return;
        }
        // Announces the full Content-Length but sends only half the body, then ends the
        // connection: a 10-byte body goes out as its header plus 5 bytes.
        if (raw && raw->truncated) {
            const std::string head = fmt::format("HTTP/1.1 {} X\r\nContent-Type: {}\r\nContent-Length: {}\r\n\r\n",
                                                 raw->status, raw->content_type, raw->body.size());
            const std::string half = head + raw->body.substr(0, raw->body.size() / 2);
            co_await asio::async_write(stream, asio::buffer(half), holvex::core::use_tuple);
            co_return;
        }
        // A hook reply takes the place of authentication and routing entirely.
        Response response = raw ? raw_response(*raw, request.version()) : handle(request, cert_user);
        // Copies the client's keep-alive choice, which also decides below whether the loop goes
        // on.
        response.keep_alive(request.keep_alive());
        auto [write_ec, written] = co_await http::async_write(stream, response, holvex::core::use_tuple);
        if (write_ec || !response.keep_alive()) co_return;
    }
}

// Authentication comes first, so an unknown client gets 401 even for a path that does not exist;
// after that only GET is accepted.
Response KubeApiServer::Impl::handle(const Request& request, const std::optional<std::string>& cert_user) {
    const std::string target(request.target());
    const unsigned version = request.version();
    const std::optional<User> user = authenticate(request, cert_user);
    if (!user) return status_reply(version, 401, "Unauthorized", "Unauthorized");
    if (request.method() != http::verb::get)
        return status_reply(version, 405, "MethodNotAllowed",
                            "the server does not allow this method on the requested resource");

    const auto question = target.find('?');
    const std::string path = target.substr(0, question);
    // Query keys and values are decoded; a repeated key keeps its last value, and a key without
    // '=' maps to empty text.
    std::map<std::string, std::string> query;
    if (question != std::string::npos) {
        for (const auto& pair : split(std::string_view(target).substr(question + 1), '&')) {
            const auto eq = pair.find('=');
            query[url_decode(pair.substr(0, eq))] = eq == std::string::npos ? "" : url_decode(pair.substr(eq + 1));
        }
    }
    std::vector<std::string> segments;
    // Empty segments are dropped, so "/api//v1/" routes like "/api/v1".
    for (auto& s : split(path, '/'))
        if (!s.empty()) segments.push_back(url_decode(s));

    if (path == "/version")
        return json_reply(version, 200,
                          json::object{{"major", "1"},
                                       {"minor", "30"},
                                       {"gitVersion", "v1.30.0"},
                                       {"platform", "linux/amd64"},
                                       {"goVersion", "go1.22.0"},
                                       {"compiler", "gc"},
                                       {"buildDate", "2024-04-17T00:00:00Z"},
                                       {"gitCommit", "0000000000000000000000000000000000000000"},
                                       {"gitTreeState", "clean"}});
    // The advertised server address carries the port the acceptor actually got.
    if (path == "/api")
        return json_reply(
            version, 200,
            json::object{{"kind", "APIVersions"},
                         {"versions", json::array{"v1"}},
                         {"serverAddressByClientCIDRs",
                          json::array{json::object{
                              {"clientCIDR", "0.0.0.0/0"},
                              {"serverAddress", fmt::format("127.0.0.1:{}", acceptor.local_endpoint().port())}}}}});
    if (path == "/apis") {
        json::object gv{{"groupVersion", "discovery.k8s.io/v1"}, {"version", "v1"}};
        return json_reply(version, 200,
                          json::object{{"kind", "APIGroupList"},
                                       {"apiVersion", "v1"},
                                       {"groups", json::array{json::object{{"name", "discovery.k8s.io"},
                                                                           {"versions", json::array{gv}},
                                                                           {"preferredVersion", gv}}}}});
    }
    // /api/v1 lists the core group, picked through the pods row of the table.
    if (path == "/api/v1") return json_reply(version, 200, resource_list("v1", Resource::pods));
    if (path == "/apis/discovery.k8s.io/v1")
        return json_reply(version, 200, resource_list("discovery.k8s.io/v1", Resource::endpointslices));

    // /api/v1/namespaces/NAME is a get of a namespace, not a namespaced path.
    if (segments.size() == 4 && segments[0] == "api" && segments[2] == "namespaces")
        return api_request(*user, ApiPath{&info(Resource::namespaces), "", segments[3]}, query, version);
    // Everything else goes through parse_api_path, and what it rejects gets 404.
    if (auto api_path = parse_api_path(segments)) return api_request(*user, *api_path, query, version);
    return status_reply(version, 404, "NotFound", "the server could not find the requested resource");
}

// Any Authorization header starting with "Bearer " is looked up as a token only, so an unknown
// token fails even when the certificate would match. A certificate user counts only when no
// Authorization header is sent, and any other scheme fails.
std::optional<User> KubeApiServer::Impl::authenticate(const Request& request,
                                                      const std::optional<std::string>& cert_user) const {
    std::lock_guard lock(mutex);
    const auto auth = request[http::field::authorization];
    if (auth.starts_with("Bearer ")) {
        auto it = token_users.find(std::string(auth.substr(7)));
        if (it != token_users.end()) return it->second;
    } else if (auth.empty() && cert_user) {
        auto it = certificate_users.find(*cert_user);
        if (it != certificate_users.end()) return it->second;
    }
    return std::nullopt;
}

namespace {

using Relay = asio::awaitable<void>;

// Data messages, their channel byte dropped, each in one write (as a pod's
// socket takes them); others are skipped.
template <class Ws>
Relay pod_to_backend(Ws& ws, tcp::socket& backend) {
    // Messages are read whole; a message of one byte or less, or one whose first byte is not
    // channel 0, is skipped.
    beast::flat_buffer buffer;
    while (true) {
        buffer.clear();
        auto [ec, n] = co_await ws.async_read(buffer, holvex::core::use_tuple);
        if (ec) break;
        const auto message = buffer.cdata();
        if (message.size() < 2 || static_cast<const char*>(message.data())[0] != 0) continue;
        // message + 1 skips the channel byte.
        auto [wec, written] = co_await asio::async_write(backend, message + 1, holvex::core::use_tuple);
        if (wec) break;
    }
    boost::system::error_code ignored;
    // Half-closes toward the backend when the WebSocket ends, so the backend sees end of input
    // while its replies can still flow back.
    backend.shutdown(tcp::socket::shutdown_send, ignored);
}

template <class Ws>
Relay backend_to_pod(Ws& ws, tcp::socket& backend, bool ping) {
    // A real API server copies with Go's 32 KiB buffers, one frame per read.
    std::array<char, 32 * 1024 + 1> buffer;
    // Byte 0 holds the channel and stays 0; each read fills from byte 1 onward, so a frame is n +
    // 1 bytes.
    buffer[0] = 0;  // the data channel
    while (true) {
        auto [ec, n] = co_await backend.async_read_some(asio::buffer(buffer.data() + 1, buffer.size() - 1),
                                                        holvex::core::use_tuple);
        if (ec) break;
        // With fragment_and_ping, a ping goes out before every data frame, so the client meets
        // control frames between data.
        if (ping) {
            auto [pec] = co_await ws.async_ping({}, holvex::core::use_tuple);
            if (pec) co_return;
        }
        auto [wec, written] = co_await ws.async_write(asio::buffer(buffer.data(), n + 1), holvex::core::use_tuple);
        if (wec) co_return;
    }
    // End of input or a read error on the backend closes the WebSocket normally; failed ping or
    // data writes return without a close.
    co_await ws.async_close(websocket::close_code::normal, holvex::core::use_tuple);
}

}  // namespace

template <class Stream>
asio::awaitable<void> KubeApiServer::Impl::port_forward(Stream& stream, const Request& request,
                                                        std::optional<std::string> cert_user) {
    using namespace asio::experimental::awaitable_operators;
    const unsigned version = request.version();
    const std::string target(request.target());
    const auto question = target.find('?');
    std::vector<std::string> segments;
    for (auto& part : split(std::string_view(target).substr(0, question), '/'))
        if (!part.empty()) segments.push_back(url_decode(part));
    // Only the ports= parameter is read, and a later one overrides an earlier one. The value must
    // be one decimal port no greater than 65535, so "80,443" or "70000" is refused below.
    std::string port_text;
    if (question != std::string::npos)
        for (const auto& pair : split(std::string_view(target).substr(question + 1), '&'))
            if (pair.starts_with("ports=")) port_text = url_decode(pair.substr(6));

    // The checks run in a fixed order and the first failure decides: 401; 404 for a path other
    // than /api/v1/namespaces/NS/pods/POD/portforward; 403; 400 for the port; 400 without the v4
    // subprotocol; then 404 for an unknown pod.
    std::optional<Response> refusal;
    const auto user = authenticate(request, cert_user);
    const bool path_ok = segments.size() == 7 && segments[0] == "api" && segments[1] == "v1" &&
                         segments[2] == "namespaces" && segments[4] == "pods" && segments[6] == "portforward";
    const std::string ns = path_ok ? segments[3] : "";
    const std::string pod = path_ok ? segments[5] : "";
    std::optional<std::uint16_t> backend;
    if (!user) {
        refusal = status_reply(version, 401, "Unauthorized", "Unauthorized");
    } else if (!path_ok) {
        refusal = status_reply(version, 404, "NotFound", "the server could not find the requested resource");
    } else if (!allowed(*user, "portforward", Resource::pods, ns)) {
        refusal = status_reply(
            version, 403, "Forbidden",
            fmt::format("pods \"{}\" is forbidden: User \"{}\" cannot create resource \"pods/portforward\" "
                        "in API group \"\" in the namespace \"{}\"",
                        pod, user->name, ns));
    } else if (port_text.empty() || port_text.find_first_not_of("0123456789") != std::string::npos ||
               port_text.size() > 5 || std::stoul(port_text) > 65535) {
        refusal = status_reply(version, 400, "BadRequest", "invalid port list");
    } else if (std::string(request[http::field::sec_websocket_protocol]).find("v4.channel.k8s.io") ==
               std::string::npos) {
        refusal = status_reply(version, 400, "BadRequest", "no supported subprotocol was offered");
    } else {
        std::lock_guard lock(mutex);
        if (!objects[Resource::pods].contains(ns + "/" + pod))
            refusal = status_reply(version, 404, "NotFound", fmt::format("pods \"{}\" not found", pod));
        // Keyed as namespace/pod/port, the form set_pod_backend writes; a pod without a backend is
        // still upgraded and then takes the connect error path.
        const auto it = backends.find(fmt::format("{}/{}/{}", ns, pod, port_text));
        if (it != backends.end()) backend = it->second;
    }
    if (refusal) {
        // A refusal closes the connection, since serve() does not loop again after an upgrade
        // request.
        refusal->keep_alive(false);
        co_await http::async_write(stream, *refusal, holvex::core::use_tuple);
        co_return;
    }

    websocket::stream<Stream&> ws(stream);
    // The decorator puts the chosen subprotocol into the 101 response.
    ws.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
        response.set(http::field::sec_websocket_protocol, "v4.channel.k8s.io");
    }));
    auto [accept_ec] = co_await ws.async_accept(request, holvex::core::use_tuple);
    if (accept_ec) co_return;
    ws.binary(true);
    // One frame per message, as a real API server sends them.
    ws.auto_fragment(options.fragment_and_ping);
    // With fragment_and_ping, auto-fragmenting with a 512-byte write buffer splits larger messages
    // into several frames.
    if (options.fragment_and_ping) ws.write_buffer_bytes(512);
    const auto port = static_cast<std::uint16_t>(std::stoul(port_text));
    // Opens the data channel (0) and the error channel (1) with the channel byte followed by the
    // port in little-endian order: 8080, which is 0x1F90, gives 0x90 then 0x1F.
    for (const char channel : {'\0', '\1'}) {
        const std::array<char, 3> opening{channel, static_cast<char>(port & 0xFF), static_cast<char>(port >> 8)};
        auto [ec, n] = co_await ws.async_write(asio::buffer(opening), holvex::core::use_tuple);
        if (ec) co_return;
    }
    std::optional<std::pair<std::string, std::size_t>> pod_error;
    {
        std::lock_guard lock(mutex);
        const auto it = pod_errors.find(fmt::format("{}/{}/{}", ns, pod, port_text));
        if (it != pod_errors.end()) pod_error = it->second;
    }
    // A configured pod error replaces the relay: its text goes out on channel 1 `times` times,
    // then a normal close; with times 0 only the close is sent.
    if (pod_error) {
        const std::string message = "\1" + pod_error->first;
        for (std::size_t i = 0; i < pod_error->second; ++i) {
            auto [ec, n] = co_await ws.async_write(asio::buffer(message), holvex::core::use_tuple);
            if (ec) co_return;
        }
        co_await ws.async_close(websocket::close_code::normal, holvex::core::use_tuple);
        co_return;
    }
    tcp::socket socket(io);
    // Starts as connection_refused, so a pod without a backend takes the same path as a failed
    // connect.
    boost::system::error_code connect_ec = asio::error::connection_refused;
    if (backend) {
        auto [ec] = co_await socket.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), *backend),
                                                  holvex::core::use_tuple);
        connect_ec = ec;
    }
    if (connect_ec) {
        // The error message goes out on channel 1 and is followed by a normal close.
        const std::string error =
            fmt::format("\1error forwarding port {} to pod {}: {}", port, pod, connect_ec.message());
        co_await ws.async_write(asio::buffer(error), holvex::core::use_tuple);
        co_await ws.async_close(websocket::close_code::normal, holvex::core::use_tuple);
        co_return;
    }
    // Runs both directions at once and finishes when both relays have ended; ws and socket live in
    // this frame, so they outlive both relays.
    co_await (pod_to_backend(ws, socket) && backend_to_pod(ws, socket, options.fragment_and_ping));
}

// Copies the hook under the lock and calls it without the lock, so a hook can block or call back
// into the server's locking methods.
std::optional<RawReply> KubeApiServer::Impl::hooked(const std::string& target) const {
    Hook current;
    {
        std::lock_guard lock(mutex);
        current = hook;
    }
    return current ? current(target) : std::nullopt;
}

// A permission with an empty namespace_ covers every namespace and the cluster scope; one with a
// namespace never covers a cluster-scoped request, whose ns is empty.
bool KubeApiServer::Impl::allowed(const User& user, const std::string& verb, Resource resource,
                                  const std::string& ns) const {
    for (const auto& p : user.rights)
        if (p.verb == verb && p.resource == resource && (p.namespace_.empty() || p.namespace_ == ns)) return true;
    return false;
}

Response KubeApiServer::Impl::api_request(const User& user, const ApiPath& path,
                                          const std::map<std::string, std::string>& query, unsigned version) {
    const ResourceInfo& r = *path.resource;
    // A name makes the request a get and none makes it a list; both are checked against the
    // namespace from the path, which is empty for cluster-wide requests.
    const std::string verb = path.name.empty() ? "list" : "get";
    if (!allowed(user, verb, r.resource, path.namespace_)) {
        const std::string scope =
            path.namespace_.empty() ? "at the cluster scope" : fmt::format("in the namespace \"{}\"", path.namespace_);
        const std::string object = path.name.empty() ? r.name : fmt::format("{} \"{}\"", r.name, path.name);
        return status_reply(version, 403, "Forbidden",
                            fmt::format("{} is forbidden: User \"{}\" cannot {} resource \"{}\" in API group \"{}\" {}",
                                        object, user.name, verb, r.name, r.group, scope));
    }
    std::lock_guard lock(mutex);
    // operator[] creates an empty store for a resource never stored, so a list of it returns no
    // items.
    const auto& store = objects[r.resource];
    if (!path.name.empty()) {
        const auto it = store.find(path.namespace_ + "/" + path.name);
        if (it == store.end())
            return status_reply(version, 404, "NotFound", fmt::format("{} \"{}\" not found", r.name, path.name));
        json::object object = it->second;
        // kind and apiVersion are added to the returned copy only, never to the stored object.
        object["kind"] = r.kind;
        object["apiVersion"] = api_version(r);
        return json_reply(version, 200, object);
    }
    json::array items;
    const auto label_selector = query.contains("labelSelector") ? query.at("labelSelector") : "";
    const auto field_selector = query.contains("fieldSelector") ? query.at("fieldSelector") : "";
    for (const auto& [key, object] : store) {
        // A namespaced list keeps only objects whose metadata namespace matches; a list without a
        // namespace, such as /api/v1/pods, returns all of them.
        if (r.namespaced && !path.namespace_.empty() && meta_text(object, "namespace") != path.namespace_) continue;
        bool by_label = true, by_field = true;
        // Selectors are parsed once per object, so a malformed selector is reported only when at
        // least one object is examined; an empty store answers 200 with no items.
        if (auto error = label_mismatch_or_error(object, label_selector, by_label))
            return status_reply(version, 400, "BadRequest", *error);
        if (auto error = field_mismatch_or_error(object, field_selector, by_field))
            return status_reply(version, 400, "BadRequest", *error);
        // List items are sent as stored, without the kind and apiVersion that a single get adds.
        if (by_label && by_field) items.push_back(object);
    }
    return json_reply(version, 200,
                      json::object{{"kind", fmt::format("{}List", r.kind)},
                                   {"apiVersion", api_version(r)},
                                   {"metadata", json::object{{"resourceVersion", std::to_string(resource_version)}}},
                                   {"items", std::move(items)}});
}

// Fills the server-owned metadata: the namespace when one is given, a fresh uid, a resourceVersion
// one above the last, and a fixed creation time unless one is already set. Callers hold mutex.
void KubeApiServer::Impl::stamp(json::object& object, const std::string& ns) {
    auto& meta = object["metadata"];
    if (!meta.is_object()) meta = json::object{};
    auto& m = meta.as_object();
    if (!ns.empty()) m["namespace"] = ns;
    // With next_uid at 1, this gives "00000000-0000-4000-8000-000000000001".
    m["uid"] = fmt::format("00000000-0000-4000-8000-{:012d}", next_uid++);
    m["resourceVersion"] = std::to_string(++resource_version);
    if (!m.contains("creationTimestamp")) m["creationTimestamp"] = "2026-01-01T00:00:00Z";
}

KubeApiServer::KubeApiServer() : KubeApiServer(Options{}) {}

// The server thread starts inside start(), so options must be in place before that call; session()
// reads options.tls on that thread.
KubeApiServer::KubeApiServer(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->options = options;
    impl_->start();
}

KubeApiServer::~KubeApiServer() {
    // Closing the acceptor and stopping io are posted to the server thread so they run between its
    // coroutines; join then waits for run() to return, and unfinished sessions are not resumed.
    asio::post(impl_->io, [this] {
        boost::system::error_code ec;
        impl_->acceptor.close(ec);
        impl_->io.stop();
    });
    impl_->thread.join();
}

std::uint16_t KubeApiServer::port() const {
    return impl_->acceptor.local_endpoint().port();
}

// CPU time of the server thread alone; zero when its clock cannot be read.
std::chrono::duration<double> KubeApiServer::cpu_time() const {
    clockid_t clock;
    timespec used{};
    if (pthread_getcpuclockid(impl_->thread.native_handle(), &clock) != 0 || clock_gettime(clock, &used) != 0)
        return {};
    return std::chrono::duration<double>(static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9);
}

std::string KubeApiServer::url() const {
    // The scheme follows options.tls.
    return fmt::format("{}://127.0.0.1:{}", impl_->options.tls ? "https" : "http", port());
}

const TestCa& KubeApiServer::ca() const {
    return impl_->ca;
}

void KubeApiServer::add_token_user(const std::string& token, const std::string& user, std::vector<Permission> rights) {
    std::lock_guard lock(impl_->mutex);
    // Adding a token again replaces the user it maps to.
    impl_->token_users[token] = User{user, std::move(rights)};
}

// Registers the user under the name that session() compares with the certificate CN, then issues a
// client certificate from the server's CA for that name.
CertifiedKey KubeApiServer::add_certificate_user(const std::string& user, std::vector<Permission> rights) {
    std::lock_guard lock(impl_->mutex);
    impl_->certificate_users[user] = User{user, std::move(rights)};
    return impl_->ca.issue_client(user);
}

void KubeApiServer::add_namespace(const std::string& name) {
    json::object ns{{"metadata", json::object{{"name", name}}},
                    {"spec", json::object{{"finalizers", json::array{"kubernetes"}}}},
                    {"status", json::object{{"phase", "Active"}}}};
    std::lock_guard lock(impl_->mutex);
    impl_->stamp(ns, "");
    // Stored under "/" + name, where the empty namespace part matches api_request's lookup of "" +
    // "/" + name.
    impl_->objects[Resource::namespaces]["/" + name] = std::move(ns);
}

void KubeApiServer::put(Resource resource, json::object object) {
    // A cluster-scoped resource ignores any namespace in the object, so its key is "/name"; a
    // namespaced object without a namespace is stored there too. Putting an object with the same
    // key again replaces it and stamps a new uid.
    const std::string ns = info(resource).namespaced ? meta_text(object, "namespace") : "";
    const std::string name = meta_text(object, "name");
    std::lock_guard lock(impl_->mutex);
    impl_->stamp(object, ns);
    impl_->objects[resource][ns + "/" + name] = std::move(object);
}

bool KubeApiServer::remove(Resource resource, const std::string& namespace_, const std::string& name) {
    std::lock_guard lock(impl_->mutex);
    const std::string ns = info(resource).namespaced ? namespace_ : "";
    // Returns whether an object was removed; cluster-scoped resources ignore namespace_, as put
    // does.
    return impl_->objects[resource].erase(ns + "/" + name) > 0;
}

void KubeApiServer::set_pod_backend(const std::string& namespace_, const std::string& pod, std::uint16_t port,
                                    std::uint16_t backend) {
    std::lock_guard lock(impl_->mutex);
    // The port is formatted as a number, which is the form port_forward looks up with the ports=
    // text.
    impl_->backends[fmt::format("{}/{}/{}", namespace_, pod, port)] = backend;
}

void KubeApiServer::set_pod_error(const std::string& namespace_, const std::string& pod, std::uint16_t port,
                                  std::string text, std::size_t times) {
    std::lock_guard lock(impl_->mutex);
    // times is how often port_forward sends the text before it closes.
    impl_->pod_errors[fmt::format("{}/{}/{}", namespace_, pod, port)] = {std::move(text), times};
}

void KubeApiServer::set_hook(Hook hook) {
    std::lock_guard lock(impl_->mutex);
    impl_->hook = std::move(hook);
}

std::vector<std::string> KubeApiServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    // Returns a copy taken under the lock, so callers can read it while requests keep arriving.
    return impl_->request_log;
}

std::size_t KubeApiServer::connections_accepted() const {
    // Read without the mutex, since the counter is atomic.
    return impl_->accepted;
}

namespace {

// user_fields is inserted unchanged under user:, so it must already be indented by four spaces, as
// both callers do; the CA PEM is base64-encoded into certificate-authority-data.
std::string kubeconfig_text(const std::string& server, const std::string& ca_pem, const std::string& user_fields) {
    return fmt::format(R"(apiVersion: v1
kind: Config
clusters:
- name: test
  cluster:
    server: {}
    certificate-authority-data: {}
users:
- name: tester
  user:
{}
contexts:
- name: test
  context:
    cluster: test
    user: tester
current-context: test
)",
                       server, core::base64_encode(ca_pem), user_fields);
}

}  // namespace

std::string KubeApiServer::kubeconfig_for_token(const std::string& token) const {
    return kubeconfig_text(url(), impl_->ca.cert_pem(), fmt::format("    token: {}", token));
}

std::string KubeApiServer::kubeconfig_for_certificate(const CertifiedKey& key) const {
    // The certificate and key PEMs are base64-encoded into the two data fields.
    return kubeconfig_text(url(), impl_->ca.cert_pem(),
                           fmt::format("    client-certificate-data: {}\n    client-key-data: {}",
                                       core::base64_encode(key.cert_pem), core::base64_encode(key.key_pem)));
}

}  // namespace holvex::test
