/*
 * Tests the Kubernetes API client against an in-process fake API server: listing, authorization
 * errors, credential files, exec credential plugins, connection reuse, time limits, TLS
 * verification, bad replies and URL parsing. Most tests build a ClusterConfig from a kubeconfig
 * the fake server issues. They then run a coroutine through with_client, which creates a Client on
 * the coroutine's executor and hands it to the test body. The fake server records request targets
 * and accepted connections, so tests check those as well as results and exact error messages. Exec
 * plugins are small shell scripts written into a temporary folder; they log their runs or their
 * process id to files that the test reads back.
 */
#include "kube/client.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <csignal>
#include <fstream>

#include "kube/connection.hpp"
#include "kube/kubeconfig.hpp"
#include "kube/resources.hpp"
#include "support/async_run.hpp"
#include "support/kube_api_server.hpp"
#include "support/kube_fixture.hpp"
#include "support/temp_dir.hpp"

namespace holvex::kube {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using test::KubeApiServer;
using test::Permission;
using test::RawReply;
using test::Resource;
using test::TempDir;
using test::kube_support::config_from;

// Runs `body` with a client made from `config`, on two threads so that
// concurrent requests really overlap; a client that cannot be made gives its
// error as the result.
template <class T>
core::Result<T> with_client(const ClusterConfig& config, std::function<asio::awaitable<core::Result<T>>(Client)> body,
                            ClientOptions options = {}) {
    // The lambda captures config, options and body by reference, so they must outlive the run. Two
    // worker threads and a 30 s limit are passed along.
    return test::run_coroutine(
        [&]() -> asio::awaitable<core::Result<T>> {
            // Client::create is called without co_await and returns a Result, so a bad URL or an
            // unreadable certificate file fails here, before any request is made.
            auto client = Client::create(co_await asio::this_coro::executor, config, options);
            if (!client) co_return core::fail(client.error());
            // The body receives the Client by value; copies share one connection pool, as
            // CopiesShareOneKeptAliveConnection shows.
            co_return co_await body(*client);
        },
        std::chrono::seconds(30), 2);
}

// Shorthand for one GET that returns the decoded JSON body. path and query are captured by
// reference into the body lambda.
core::Result<json::value> get(const ClusterConfig& config, std::string path, Query query = {},
                              ClientOptions options = {}) {
    return with_client<json::value>(
        config, [&](Client c) { return c.get_json(path, query); }, options);
}

// Gives an empty vector when the list failed, so the test's comparison of names fails with a
// readable diff instead of dereferencing an error. A service without a name shows as "?".
std::vector<std::string> service_names(const core::Result<List<Service>>& list) {
    std::vector<std::string> out;
    if (list)
        for (const auto& s : list->items) out.push_back(s.metadata.name.value_or("?"));
    return out;
}

// The smallest Service object the fake server stores: a name, a namespace and one TCP port, 80.
json::object service(const std::string& ns, const std::string& name) {
    return json::object{
        {"metadata", json::object{{"name", name}, {"namespace", ns}}},
        {"spec", json::object{{"ports", json::array{json::object{{"protocol", "TCP"}, {"port", 80}}}}}}};
}

// The fake server holds two namespaces, two services in team and one in default, and a token user.
// dir is a fresh temporary folder for the files the tests write.
class ClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.add_namespace("default");
        server.add_namespace("team");
        server.put(Resource::services, service("team", "web"));
        server.put(Resource::services, service("team", "db"));
        server.put(Resource::services, service("default", "api"));
        server.add_token_user("admin-token", "admin");
    }

    // Each call returns a fresh copy, so a test can clear the token or change the server without
    // affecting the fixture.
    ClusterConfig admin() const { return config_from(server.kubeconfig_for_token("admin-token")); }

    KubeApiServer server;
    TempDir dir;
};

TEST_F(ClientTest, ListsNamespacesAndServicesWithToken) {
    const auto namespaces = with_client<List<Namespace>>(admin(), [](Client c) { return list_namespaces(c); });
    ASSERT_TRUE(namespaces) << namespaces.error().debug();
    ASSERT_EQ(namespaces->items.size(), 2u);
    EXPECT_EQ(namespaces->items[1].metadata.name, "team");
    EXPECT_TRUE(namespaces->resource_version);
    const auto services = with_client<List<Service>>(admin(), [](Client c) { return list_services(c, "team"); });
    // The services were stored web first, then db, so getting db first shows the list comes back
    // sorted by name.
    EXPECT_EQ(service_names(services), (std::vector<std::string>{"db", "web"}));
}

TEST_F(ClientTest, ForbiddenNamespaceListBesideAllowedServiceList) {
    // This user may only list services in team. With the same credentials, the cluster-wide
    // namespace list and the services in default are refused, while the services in team are
    // listed.
    const auto key = server.add_certificate_user("alice", {Permission{"list", Resource::services, "team"}});
    const auto alice = config_from(server.kubeconfig_for_certificate(key));
    const auto namespaces = with_client<List<Namespace>>(alice, [](Client c) { return list_namespaces(c); });
    ASSERT_FALSE(namespaces);
    // The message is the text of the server's Status reply, passed through unchanged rather than
    // replaced by a generic HTTP status text.
    EXPECT_EQ(namespaces.error().message(),
              "namespaces is forbidden: User \"alice\" cannot list resource \"namespaces\" in API group \"\" at the "
              "cluster scope");
    EXPECT_EQ(service_names(with_client<List<Service>>(alice, [](Client c) { return list_services(c, "team"); })),
              (std::vector<std::string>{"db", "web"}));
    const auto other = with_client<List<Service>>(alice, [](Client c) { return list_services(c, "default"); });
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().message(),
              "services is forbidden: User \"alice\" cannot list resource \"services\" in API group \"\" in the "
              "namespace \"default\"");
}

TEST_F(ClientTest, ClientCertificateFilesRelativeToTheKubeconfig) {
    const auto key = server.add_certificate_user("bob");
    dir.write("conf/certs/bob.crt", key.cert_pem);
    dir.write("conf/bob.key", key.key_pem);
    dir.write("conf/ca.crt", server.ca().cert_pem());
    // Relative paths in a kubeconfig file resolve against the folder that holds the file:
    // certs/bob.crt becomes conf/certs/bob.crt, and ca.crt becomes conf/ca.crt.
    const auto path = dir.write(
        "conf/config", "clusters: [{name: c, cluster: {server: '" + server.url() +
                           "', certificate-authority: ca.crt}}]\n"
                           "users: [{name: u, user: {client-certificate: certs/bob.crt, client-key: bob.key}}]\n"
                           "contexts: [{name: x, context: {cluster: c, user: u}}]\ncurrent-context: x\n");
    auto loaded = load_kubeconfig_file(path);
    ASSERT_TRUE(loaded) << loaded.error().debug();
    auto config = select_current_context(*loaded);
    ASSERT_TRUE(config);
    EXPECT_EQ(service_names(with_client<List<Service>>(*config, [](Client c) { return list_services(c, "team"); })),
              (std::vector<std::string>{"db", "web"}));

    // The same text without a folder reads its files relative to the working folder.
    auto text = read_text_file(path);
    // config_from parses the text with no base folder, so ca.crt is looked up in the process's
    // working folder, where it is absent, and creation fails before any connection is made.
    const auto from_text = Client::create(asio::system_executor(), config_from(*text));
    ASSERT_FALSE(from_text);
    EXPECT_EQ(from_text.error().message(), "cannot read ca.crt: No such file or directory");
}

TEST_F(ClientTest, TokenFileIsReadForEveryRequest) {
    server.add_token_user("second-token", "admin");
    // The file ends with a newline, and the first request below still succeeds with it.
    const auto token = dir.write("token", "admin-token\n");
    auto config = admin();
    // Clearing the inline token leaves token_file as the only credential source.
    config.token.reset();
    config.token_file = token;
    const auto two = with_client<json::value>(config, [&](Client c) -> asio::awaitable<core::Result<json::value>> {
        auto first = co_await c.get_json("/api/v1/namespaces");
        if (!first) co_return first;
        // The temporary ofstream truncates the file and closes at the end of the statement, so the
        // new token is on disk before the second request reads it.
        std::ofstream(token) << "second-token";
        co_return co_await c.get_json("/api/v1/namespaces");
    });
    EXPECT_TRUE(two) << two.error().debug();
    // get makes a new client, which reads an unknown token and is refused with the server's
    // Unauthorized message. The debug text must not contain the token.
    std::ofstream(token) << "unknown-token";
    const auto refused = get(config, "/api/v1/namespaces");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Unauthorized");
    EXPECT_EQ(refused.error().debug().find("unknown-token"), std::string::npos);
}

TEST_F(ClientTest, CopiesShareOneKeptAliveConnection) {
    // Three rounds of two requests in sequence, one through the original and one through a copy:
    // six requests in total, all carried by one TCP connection.
    const auto result = with_client<std::size_t>(admin(), [](Client c) -> asio::awaitable<core::Result<std::size_t>> {
        Client copy = c;
        for (int i = 0; i < 3; ++i) {
            auto a = co_await c.get_json("/api/v1/namespaces");
            auto b = co_await copy.get_json("/api/v1/namespaces/team/services");
            if (!a || !b) co_return core::fail("request failed");
        }
        // Asked on the copy, yet it also counts the connection the original released, because the
        // pool is shared. The result is 1 idle connection and 1 accepted.
        co_return copy.idle_connections();
    });
    ASSERT_TRUE(result) << result.error().debug();
    EXPECT_EQ(*result, 1u);
    EXPECT_EQ(server.connections_accepted(), 1u);
}

TEST_F(ClientTest, ConcurrentRequestsUseSeparateConnections) {
    using namespace asio::experimental::awaitable_operators;
    // The slow reply keeps the first connection busy while the second request is made.
    server.set_hook([](const std::string& target) -> std::optional<RawReply> {
        if (target != "/slow") return std::nullopt;
        // Only /slow is hooked, and its empty JSON object is delayed by 300 ms; every other target
        // is served normally.
        return RawReply{200, "application/json", "{}", false, std::chrono::milliseconds(300)};
    });
    const auto idle = with_client<std::size_t>(admin(), [](Client c) -> asio::awaitable<core::Result<std::size_t>> {
        // The && operator runs both requests at once and waits for both. The second request cannot
        // use the busy connection, so a second one is opened, and both are idle afterwards: 2
        // idle, 2 accepted.
        auto [a, b] = co_await (c.get_json("/slow") && c.get_json("/api/v1/namespaces/team/services"));
        if (!a || !b) co_return core::fail("request failed");
        co_return c.idle_connections();
    });
    ASSERT_TRUE(idle) << idle.error().debug();
    EXPECT_EQ(*idle, 2u);
    EXPECT_EQ(server.connections_accepted(), 2u);
}

TEST_F(ClientTest, SelectorsAreSentUrlEncoded) {
    const auto list = with_client<List<Service>>(admin(), [](Client c) {
        return list_services(c, "team",
                             ListOptions{.label_selector = "app in (a,b)", .field_selector = "metadata.name=web"});
    });
    ASSERT_TRUE(list) << list.error().debug();
    // Spaces become %20, and parentheses, the comma and = are percent-encoded, so each selector
    // reaches the server as a single query value.
    EXPECT_EQ(
        server.requests().back(),
        "/api/v1/namespaces/team/services?labelSelector=app%20in%20%28a%2Cb%29&fieldSelector=metadata.name%3Dweb");
    const auto by_name = with_client<List<Service>>(
        admin(), [](Client c) { return list_services(c, "team", ListOptions{.field_selector = "metadata.name=web"}); });
    // The fake server applies the field selector, so only web comes back.
    EXPECT_EQ(service_names(by_name), (std::vector<std::string>{"web"}));
    // A namespace is one path segment, whatever it holds.
    (void)with_client<List<Service>>(admin(), [](Client c) { return list_services(c, "../x"); });
    // The slash inside the namespace is sent as %2F, so the name cannot step out of its path
    // segment.
    EXPECT_EQ(server.requests().back(), "/api/v1/namespaces/..%2Fx/services");
}

TEST_F(ClientTest, ExecPluginTokenIsCachedUntilItExpires) {
    server.add_token_user("plugin-token-fast", "plugin-user");
    const auto calls = dir.path() / "calls";
    // The script logs one line per run to calls. It checks its first argument, the MODE variable,
    // and that KUBERNETES_EXEC_INFO marks the session non-interactive, exiting 3, 4 or 5 if a
    // check fails. It then prints an ExecCredential with the given apiVersion, a token made of
    // plugin-token- and MODE, and the EXPIRY fragment.
    const auto script = dir.write("bin/plugin", R"(#!/bin/sh
echo run >> ")" + calls.string() + R"("
test "$1" = "--mode" || exit 3
test "$MODE" = "fast" || exit 4
echo "$KUBERNETES_EXEC_INFO" | grep -q '"interactive":false' || exit 5
printf '{"apiVersion":"%s","kind":"ExecCredential","status":{"token":"plugin-token-%s"%s}}' "$VERSION" "$MODE" "$EXPIRY"
)",
                                  true);
    // Each case sets the apiVersion, the expiry JSON fragment, and how many plugin runs three
    // requests should cause.
    struct Case {
        const char* version;
        const char* expiry;
        std::size_t runs;
    };
    // With no expiry or a far-future one, a single run serves all three requests. With a past
    // expiry, or the earliest timestamp the format allows, the token is stale at once, so each
    // request runs the plugin again: 3 runs.
    const Case cases[] = {
        {"client.authentication.k8s.io/v1", "", 1},
        {"client.authentication.k8s.io/v1beta1", ",\"expirationTimestamp\":\"2099-01-01T00:00:00Z\"", 1},
        {"client.authentication.k8s.io/v1", ",\"expirationTimestamp\":\"2000-01-01T00:00:00Z\"", 3},
        // Past the clock's range (it counts nanoseconds): as good as never, not wrapped round into the past.
        {"client.authentication.k8s.io/v1", ",\"expirationTimestamp\":\"9999-12-31T23:59:59Z\"", 1},
        {"client.authentication.k8s.io/v1", ",\"expirationTimestamp\":\"0001-01-01T00:00:00Z\"", 3},
    };
    for (const auto& c : cases) {
        // The log is removed for each case so that the count covers only that case's runs.
        std::filesystem::remove(calls);
        auto config = admin();
        config.token.reset();
        // The fields are, in order: apiVersion, command, arguments and environment. MODE=fast
        // makes the token plugin-token-fast, the user added above.
        config.exec = ExecPlugin{c.version,
                                 script.string(),
                                 {"--mode", "x"},
                                 {{"MODE", "fast"}, {"VERSION", c.version}, {"EXPIRY", c.expiry}}};
        const auto result = with_client<int>(config, [](Client client) -> asio::awaitable<core::Result<int>> {
            for (int i = 0; i < 3; ++i) {
                auto reply = co_await client.get_json("/api/v1/namespaces");
                if (!reply) co_return core::fail(reply.error());
            }
            co_return 0;
        });
        ASSERT_TRUE(result) << c.version << ": " << result.error().debug();
        auto log = read_text_file(calls);
        ASSERT_TRUE(log);
        // One line per run, so the number of newlines is the number of runs.
        EXPECT_EQ(static_cast<std::size_t>(std::count(log->begin(), log->end(), '\n')), c.runs) << c.expiry;
    }
}

TEST_F(ClientTest, ConcurrentRequestsWaitForOneExecPluginRun) {
    using namespace asio::experimental::awaitable_operators;
    server.add_token_user("plugin-token", "plugin-user");
    const auto calls = dir.path() / "calls";
    // Slow enough that every request asks for the credential while the plugin runs.
    const auto script = dir.write("plugin", R"(#!/bin/sh
echo run >> ")" + calls.string() + R"("
sleep 0.3
printf '{"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential","status":{"token":"plugin-token"}}'
)",
                                  true);
    auto config = admin();
    config.token.reset();
    // No arguments and no environment; the script needs neither.
    config.exec = ExecPlugin{"client.authentication.k8s.io/v1", script.string(), {}, {}};
    const auto result = with_client<int>(config, [](Client c) -> asio::awaitable<core::Result<int>> {
        // All three requests start while the 0.3 s plugin is still running. They must wait for
        // that one run instead of starting their own, so the log holds exactly one line.
        auto [a, b, d] = co_await (c.get_json("/api/v1/namespaces") && c.get_json("/api/v1/namespaces/team/services") &&
                                   c.get_json("/api/v1/namespaces/default/services"));
        if (!a || !b || !d) co_return core::fail("request failed");
        co_return 0;
    });
    ASSERT_TRUE(result) << result.error().debug();
    const auto log = read_text_file(calls);
    ASSERT_TRUE(log);
    EXPECT_EQ(*log, "run\n");
}

TEST_F(ClientTest, ExecPluginFailuresAreClear) {
    // The script prints OUT unchanged and exits with CODE, so each case picks its own output and
    // exit status.
    const auto script = dir.write("plugin", "#!/bin/sh\nprintf '%s' \"$OUT\"\nexit $CODE\n", true);
    struct Case {
        std::string out;
        const char* code;
        std::string error;
    };
    const std::string v1 = "client.authentication.k8s.io/v1";
    // A non-zero exit, output that is not JSON, an apiVersion that differs from the configured
    // one, and a status with no credential each give their own message, naming the script's path.
    const Case cases[] = {
        {"", "2", "credential plugin " + script.string() + " failed with exit status 2"},
        {"not json", "0", "the credential plugin did not print an ExecCredential object (" + script.string() + ")"},
        {R"({"apiVersion":"client.authentication.k8s.io/v1beta1","kind":"ExecCredential","status":{"token":"x"}})", "0",
         "the credential plugin answered with apiVersion \"client.authentication.k8s.io/v1beta1\", not \"" + v1 +
             "\" (" + script.string() + ")"},
        {R"({"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential","status":{}})", "0",
         "the credential plugin gave neither a token nor a client certificate (" + script.string() + ")"},
    };
    for (const auto& c : cases) {
        auto config = admin();
        config.token.reset();
        config.exec = ExecPlugin{v1, script.string(), {}, {{"OUT", c.out}, {"CODE", c.code}}};
        const auto result = get(config, "/api/v1/namespaces");
        ASSERT_FALSE(result) << c.out;
        EXPECT_EQ(result.error().message(), c.error);
    }
    // admin() still carries a static token here. The error comes from trying to run the plugin,
    // which shows the exec plugin is used even when a token is present.
    auto config = admin();
    config.exec = ExecPlugin{v1, (dir.path() / "missing").string(), {}, {}};
    const auto missing = get(config, "/api/v1/namespaces");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(),
              "cannot run credential plugin " + (dir.path() / "missing").string() + ": No such file or directory");
}

TEST_F(ClientTest, AHangingExecPluginIsKilledAndReaped) {
    using namespace std::chrono_literals;
    const auto pid_file = dir.path() / "pid";
    // The shell records its own pid and then execs sleep, so the recorded pid is the sleeping
    // process that the client must stop.
    const auto script = dir.write("plugin", "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\nexec sleep 600\n", true);
    struct Case {
        const char* name;
        std::chrono::milliseconds limit;
        bool cancel;  // the request is dropped once the plugin runs
        std::string error;
    };
    // The first case reaches the 1 s exec_plugin_timeout. The second allows 60 s but races the
    // request against a poll that ends once the plugin has started, so the request is cancelled.
    const Case cases[] = {
        {"time limit", 1s, false, "credential plugin " + script.string() + " timed out after 1 s"},
        {"cancelled", 60s, true, "cancelled"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(pid_file);
        auto config = admin();
        config.token.reset();
        config.exec = ExecPlugin{"client.authentication.k8s.io/v1", script.string(), {}, {}};
        // Returns -1 until the script has written its pid.
        auto plugin_pid = [&]() -> pid_t {
            auto text = read_text_file(pid_file);
            return text && !text->empty() ? static_cast<pid_t>(std::stoi(*text)) : -1;
        };
        // Polls every 10 ms, at most 5 s, until `done` holds.
        auto poll = [](std::function<bool()> done) -> asio::awaitable<void> {
            asio::steady_timer timer(co_await asio::this_coro::executor);
            // 500 rounds of 10 ms give the 5 s cap. done is checked before each wait, so a
            // condition already true costs no wait.
            for (int i = 0; i < 500 && !done(); ++i) {
                timer.expires_after(10ms);
                co_await timer.async_wait(asio::use_awaitable);
            }
        };
        const auto result = with_client<pid_t>(
            config,
            [&](Client client) -> asio::awaitable<core::Result<pid_t>> {
                using namespace asio::experimental::awaitable_operators;
                // || finishes with whichever side completes first and cancels the other; index 0
                // is the request's result and index 1 the poll. In the time-limit case the
                // condition stays false, so the poll runs its full 5 s and the 1 s limit ends the
                // request first.
                auto reply = co_await (client.get_json("/api/v1/namespaces") ||
                                       poll([&] { return c.cancel && plugin_pid() > 0; }));
                const pid_t pid = plugin_pid();
                // Gone, not even a zombie: killed and reaped.
                co_await poll([&] { return pid > 0 && ::kill(pid, 0) != 0; });
                // pid <= 0 means the plugin never wrote its pid.
                if (pid <= 0 || ::kill(pid, 0) == 0) co_return core::fail("the plugin is still there");
                // The cancelled case becomes a fixed message, so both cases are checked by
                // comparing messages.
                if (reply.index() == 1) co_return core::fail("cancelled");
                if (std::get<0>(reply)) co_return core::fail("the request succeeded");
                co_return core::fail(std::get<0>(reply).error());
            },
            ClientOptions{.exec_plugin_timeout = c.limit});
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().message(), c.error) << c.name;
    }
}

// A listener nobody serves: the kernel completes connections into its
// backlog, and once that is full (fill()) further connections never complete.
class SilentListener {
public:
    // Binds to loopback with port 0, so the kernel chooses a free port, which getsockname reads
    // back.
    explicit SilentListener(int backlog) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, backlog);
        socklen_t length = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length);
        port_ = ntohs(addr.sin_port);
    }
    ~SilentListener() {
        ::close(fd_);
        if (waiting_ >= 0) ::close(waiting_);
    }
    std::uint16_t port() const { return port_; }
    // Opens one client connection that stays in the listener's backlog. With the backlog of 0 used
    // below, this uses it up, so a later connect to the port does not complete.
    void fill() {
        waiting_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port_);
        ::connect(waiting_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }

private:
    // Created during member initialization, before the constructor body binds it.
    int fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // -1 until fill runs; the destructor closes it only after that.
    int waiting_ = -1;
    std::uint16_t port_ = 0;
};

TEST_F(ClientTest, ServersThatNeverAnswerMeetTheTimeLimits) {
    using namespace std::chrono_literals;
    // Short connect and handshake limits keep the test fast; each case must also finish within 5 s
    // of wall time.
    const ClientOptions short_limits{.connect_timeout = 200ms, .tls_handshake_timeout = 300ms};
    // A full backlog makes the TCP connect hang, so the 200 ms connect limit ends it.
    SilentListener full(0);
    full.fill();
    // Here connects complete in the backlog, but nobody answers the TLS handshake, so the 300 ms
    // handshake limit ends it.
    SilentListener silent(16);
    struct Case {
        std::uint16_t port;
        std::string error;
    };
    const std::string at = "127.0.0.1:";
    const Case cases[] = {
        {full.port(), "cannot connect to " + at + std::to_string(full.port()) + ": timed out after 200 ms"},
        {silent.port(), "TLS handshake with " + at + std::to_string(silent.port()) + " failed: timed out after 300 ms"},
    };
    for (const auto& c : cases) {
        auto config = admin();
        // Only the server address changes; the admin credentials and CA are kept.
        config.server = "https://" + at + std::to_string(c.port);
        const auto started = std::chrono::steady_clock::now();
        // One thread, as a runtime worker has: the stream's timer and its
        // operation complete one after the other.
        const auto result = test::run_coroutine(
            [&]() -> asio::awaitable<core::Result<json::value>> {
                auto client = Client::create(co_await asio::this_coro::executor, config, short_limits);
                if (!client) co_return core::fail(client.error());
                co_return co_await client->get_json("/api");
            },
            std::chrono::seconds(30));
        ASSERT_FALSE(result) << c.error;
        EXPECT_EQ(result.error().message(), c.error);
        // The connection of an upgrade keeps the same limits.
        const auto upgrade = test::run_coroutine(
            [&]() -> asio::awaitable<core::Status> {
                auto client = Client::create(co_await asio::this_coro::executor, config, short_limits);
                if (!client) co_return core::fail(client.error());
                // open_upgrade goes through the same connect and handshake steps, so it must fail
                // with the same message.
                HOLVEX_CO_TRY_VOID(co_await client->open_upgrade());
                co_return core::Status{};
            },
            std::chrono::seconds(30));
        ASSERT_FALSE(upgrade) << c.error;
        EXPECT_EQ(upgrade.error().message(), c.error);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    }
    // Connections that are open keep no limit: a kept-alive one is reused after idling past them all.
    const auto idle = with_client<std::size_t>(
        admin(),
        [](Client client) -> asio::awaitable<core::Result<std::size_t>> {
            HOLVEX_CO_TRY_VOID(co_await client.get_json("/api/v1/namespaces"));
            // A 1 s idle gap is longer than both limits. The second request still reuses the first
            // connection: 1 idle and 1 accepted.
            asio::steady_timer timer(co_await asio::this_coro::executor, 1s);
            co_await timer.async_wait(asio::use_awaitable);
            HOLVEX_CO_TRY_VOID(co_await client.get_json("/api/v1/namespaces"));
            co_return client.idle_connections();
        },
        short_limits);
    ASSERT_TRUE(idle) << idle.error().debug();
    EXPECT_EQ(*idle, 1u);
    EXPECT_EQ(server.connections_accepted(), 1u);
}

TEST_F(ClientTest, ExecPluginClientCertificate) {
    const auto key = server.add_certificate_user("carol");
    const auto script = dir.write("plugin", R"(#!/bin/sh
printf '{"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential","status":{"clientCertificateData":"%s","clientKeyData":"%s"}}' "$CERT" "$KEY"
)",
                                  true);
    auto config = admin();
    config.token.reset();
    // A JSON string cannot hold raw newlines, so each newline in the PEM is written as backslash
    // and n. Parsing the plugin's JSON output turns them back into newlines.
    auto escape = [](std::string pem) {
        std::string out;
        for (char ch : pem) out += ch == '\n' ? std::string("\\n") : std::string(1, ch);
        return out;
    };
    config.exec = ExecPlugin{"client.authentication.k8s.io/v1",
                             script.string(),
                             {},
                             {{"CERT", escape(key.cert_pem)}, {"KEY", escape(key.key_pem)}}};
    // No token is left, so success shows the client presented the certificate and key that the
    // plugin supplied.
    const auto result = get(config, "/api/v1/namespaces");
    EXPECT_TRUE(result) << result.error().debug();
}

TEST_F(ClientTest, TlsFailuresAreClear) {
    const std::string where = "127.0.0.1:" + std::to_string(server.port());
    test::TestCa other("another CA");
    auto wrong_ca = admin();
    // A CA that did not sign the server's certificate.
    wrong_ca.ca_data = other.cert_pem();
    auto skip = wrong_ca;
    // The same wrong CA, but with verification off, so the connection succeeds.
    skip.insecure_skip_tls_verify = true;
    auto other_name = admin();
    // The CA is right, but the name to verify is one the certificate does not hold, which gives a
    // hostname mismatch.
    other_name.tls_server_name = "api.example";
    auto by_name = admin();
    by_name.tls_server_name = "localhost";
    auto localhost = admin();
    localhost.server = "https://localhost:" + std::to_string(server.port());
    struct Case {
        const char* what;
        ClusterConfig config;
        std::string error;  // empty: it connects
    };
    const Case cases[] = {
        {"untrusted", wrong_ca,
         "TLS handshake with " + where + " failed: certificate verify failed (unable to get local issuer certificate)"},
        {"not verified", skip, ""},
        {"another name", other_name,
         "TLS handshake with " + where + " failed: certificate verify failed (hostname mismatch)"},
        {"the name asked for", by_name, ""},
        {"the name of the URL", localhost, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto request = get(c.config, "/api/v1/namespaces");
        // The connection of an upgrade is verified the same way.
        const auto upgrade = test::run_coroutine(
            [&]() -> asio::awaitable<core::Status> {
                auto client = Client::create(co_await asio::this_coro::executor, c.config);
                if (!client) co_return core::fail(client.error());
                HOLVEX_CO_TRY_VOID(co_await client->open_upgrade());
                co_return core::Status{};
            },
            std::chrono::seconds(30));
        // An empty error marks a case in which both the request and the upgrade must succeed.
        if (c.error.empty()) {
            EXPECT_TRUE(request) << request.error().debug();
            EXPECT_TRUE(upgrade) << upgrade.error().debug();
            continue;
        }
        ASSERT_FALSE(request);
        EXPECT_EQ(request.error().message(), c.error);
        ASSERT_FALSE(upgrade);
        EXPECT_EQ(upgrade.error().message(), c.error);
    }

    auto bad_pem = admin();
    // Text that is not PEM is rejected with its own message; only the start of the message is
    // fixed.
    bad_pem.ca_data = "not a certificate";
    const auto invalid = get(bad_pem, "/api/v1/namespaces");
    ASSERT_FALSE(invalid);
    EXPECT_TRUE(invalid.error().message().starts_with("the cluster's certificate authority is not a PEM certificate"))
        << invalid.error().message();
}

TEST_F(ClientTest, BadRepliesAreClearErrors) {
    server.set_hook([](const std::string& target) -> std::optional<RawReply> {
        if (target == "/bad-json") return RawReply{200, "application/json", "{\"items\": [", false};
        // 2 << 20 is 2097152 bytes, twice the 1048576-byte limit set for every case below.
        if (target == "/huge") return RawReply{200, "application/json", std::string(2 << 20, ' '), false};
        // The flag set to true makes the reply end before its 4096 bytes arrive, which is read as
        // a truncated stream.
        if (target == "/truncated") return RawReply{200, "application/json", std::string(4096, ' '), true};
        if (target == "/plain-500") return RawReply{500, "text/plain", "boom", false};
        // A Status object with Failure is an error even when it comes with HTTP 200, and it is
        // reported by its message.
        if (target == "/status-200")
            return RawReply{200, "application/json",
                            R"({"kind":"Status","apiVersion":"v1","status":"Failure","message":"too old","code":410})",
                            false};
        return std::nullopt;
    });
    struct Case {
        const char* path;
        std::string error;
    };
    // The last two cases reach the fake server's own not-found handling: a missing named object
    // and an unknown path each give their Status message.
    const Case cases[] = {
        {"/bad-json", "the reply to GET /bad-json is not valid JSON: incomplete JSON"},
        {"/huge", "the reply to GET /huge is larger than 1048576 bytes"},
        {"/truncated", "cannot read the reply to GET /truncated: stream truncated"},
        {"/plain-500", "the server answered GET /plain-500 with 500 Internal Server Error"},
        {"/status-200", "too old"},
        {"/api/v1/namespaces/team/pods/gone", "pods \"gone\" not found"},
        {"/nowhere", "the server could not find the requested resource"},
    };
    for (const auto& c : cases) {
        const auto result = get(admin(), c.path, {}, ClientOptions{.max_reply_bytes = 1 << 20});
        ASSERT_FALSE(result) << c.path;
        EXPECT_EQ(result.error().message(), c.error) << c.path;
    }
}

TEST_F(ClientTest, UnreachableAndMalformedServers) {
    auto config = admin();
    {
        // The server stops at the end of the block, so its port refuses connections afterwards.
        KubeApiServer gone;
        config.server = gone.url();
    }
    const auto refused = get(config, "/api");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "cannot connect to " + config.server.substr(8) + ": Connection refused");

    const std::pair<const char*, const char*> urls[] = {
        {"ftp://x", "the server URL \"ftp://x\" does not start with https:// or http://"},
        {"https://", "the server URL \"https://\" has no host"},
        {"https://h:port", "the server URL \"https://h:port\" has an invalid port"},
        {"https://user:pw@h", "the server URL must not carry a user name or password"},
    };
    for (const auto& [url, error] : urls) {
        config.server = url;
        // Each of these URLs is rejected by Client::create itself, before any network use.
        const auto client = Client::create(asio::system_executor(), config);
        ASSERT_FALSE(client) << url;
        EXPECT_EQ(client.error().message(), error);
    }
}

TEST(ClientPlainHttp, WorksWhenTheUrlSaysHttp) {
    KubeApiServer server(KubeApiServer::Options{.tls = false});
    server.add_namespace("default");
    server.add_token_user("t", "u");
    auto config = config_from(server.kubeconfig_for_token("t"));
    ASSERT_TRUE(config.server.starts_with("http://"));
    const auto list = with_client<List<Namespace>>(config, [](Client c) { return list_namespaces(c); });
    ASSERT_TRUE(list) << list.error().debug();
    EXPECT_EQ(list->items.size(), 1u);
}

TEST(ServerUrl, Parts) {
    // The brackets around the IPv6 host are removed, and the trailing slash of the path prefix is
    // dropped.
    const auto v6 = ServerUrl::parse("https://[::1]:6443/k8s/");
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->host, "::1");
    EXPECT_EQ(v6->port, "6443");
    EXPECT_EQ(v6->path_prefix, "/k8s");
    const auto plain = ServerUrl::parse("http://h");
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->tls);
    // An http URL with no port defaults to 80 and has tls set to false.
    EXPECT_EQ(plain->port, "80");
    // A space becomes %20 and = and & are encoded, while ~ . _ - are left as they are.
    EXPECT_EQ(encode_query({{"a b", "x=y&z"}, {"k", "~._-"}}), "a%20b=x%3Dy%26z&k=~._-");
}

}  // namespace
}  // namespace holvex::kube
