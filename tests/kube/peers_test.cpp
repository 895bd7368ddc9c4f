// The test API server checked against real clients: kubectl and the official
// Python client read it as they read a cluster, and see what our client sees.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "kube/client.hpp"
#include "kube/kubeconfig.hpp"
#include "kube/resources.hpp"
#include "support/async_run.hpp"
#include "support/kube_api_server.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace holvex::kube {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using test::KubeApiServer;
using test::Permission;
using test::Resource;
using test::RunResult;
using test::TempDir;

// A null name leaves out the "name" key, as with the db service. Both the kubectl side and our
// side then show that port's name as JSON null. target may be a port name or a number.
json::object port(const char* name, const char* protocol, int number, json::value target) {
    json::object p{{"protocol", protocol}, {"port", number}, {"targetPort", std::move(target)}};
    if (name != nullptr) p["name"] = name;
    return p;
}

// The selector app=<name> matches the label that pod() sets. For example, service "web" selects
// pod "web-1", whose port named "http" is the target of web's first port.
json::object service(const char* ns, const char* name, json::array ports) {
    return json::object{{"metadata", json::object{{"name", name}, {"namespace", ns}}},
                        {"spec", json::object{{"selector", json::object{{"app", name}}}, {"ports", std::move(ports)}}}};
}

json::object pod(const char* ns, const char* name, const char* app) {
    json::array ports{json::object{{"name", "http"}, {"containerPort", 8080}}};
    return json::object{
        {"metadata", json::object{{"name", name}, {"namespace", ns}, {"labels", json::object{{"app", app}}}}},
        {"spec", json::object{{"containers",
                               json::array{json::object{{"name", "main"}, {"image", "web:1"}, {"ports", ports}}}}}}};
}

// The kubernetes.io/service-name label ties the slice to its service, and it is the label the
// endpoint-slice test selects on. targetRef names the pod behind the single address.
json::object slice(const char* ns, const char* name, const char* service_name, const char* pod_name) {
    json::object endpoint{{"addresses", json::array{"10.0.0.7"}},
                          {"targetRef", json::object{{"kind", "Pod"}, {"name", pod_name}, {"namespace", ns}}}};
    return json::object{
        {"metadata", json::object{{"name", name},
                                  {"namespace", ns},
                                  {"labels", json::object{{"kubernetes.io/service-name", service_name}}}}},
        {"addressType", "IPv4"},
        {"endpoints", json::array{endpoint}}};
}

// A parse failure is a non-fatal expectation that prints both streams. The value returned is
// whatever json::parse left, and the comparisons that follow then fail.
json::value parse_output(const RunResult& result) {
    boost::system::error_code ec;
    json::value v = json::parse(result.output, ec);
    EXPECT_FALSE(ec) << result.output << result.errors;
    return v;
}

class PeersTest : public ::testing::Test {
protected:
    // Two users get different rights. admin is a token user, and alice is a certificate user
    // allowed only to list services in "team". Each gets a kubeconfig file in the temporary home,
    // so the peers and our client connect the same way.
    void SetUp() override {
        server.add_namespace("default");
        server.add_namespace("team");
        server.put(
            Resource::services,
            service("team", "web", json::array{port("http", "TCP", 80, "http"), port("https", "TCP", 443, 8443)}));
        server.put(Resource::services, service("team", "db", json::array{port(nullptr, "TCP", 5432, 5432)}));
        server.put(Resource::services, service("default", "kubernetes", json::array{port("https", "TCP", 443, 6443)}));
        server.put(Resource::pods, pod("team", "web-1", "web"));
        server.put(Resource::pods, pod("team", "db-1", "db"));
        server.put(Resource::endpointslices, slice("team", "web-abc", "web", "web-1"));
        server.put(Resource::endpointslices, slice("team", "db-abc", "db", "db-1"));
        server.add_token_user("admin-token", "admin");
        admin = home.write("admin.yaml", server.kubeconfig_for_token("admin-token"));
        const auto key = server.add_certificate_user("alice", {Permission{"list", Resource::services, "team"}});
        alice = home.write("alice.yaml", server.kubeconfig_for_certificate(key));
    }

    // A cache folder inside the temporary home keeps kubectl's cached data apart for each test.
    RunResult kubectl(const std::filesystem::path& kubeconfig, std::vector<std::string> args) {
        std::vector<std::string> argv{"kubectl", "--kubeconfig", kubeconfig.string(), "--cache-dir",
                                      (home.path() / "cache").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_peer(argv);
    }

    RunResult python(const std::filesystem::path& kubeconfig, std::vector<std::string> args) {
        std::vector<std::string> argv{"/usr/bin/python3", HOLVEX_SOURCE_DIR "/tests/support/kube_python_client.py",
                                      kubeconfig.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_peer(argv);
    }

    // A peer client with the test's HOME, its standard error kept apart for messages.
    RunResult run_peer(const std::vector<std::string>& argv) const {
        // HOME points at the temporary folder, so a peer finds no kubeconfig beyond the one passed
        // to it. Standard error is captured on its own for the failure messages and the Forbidden
        // check.
        auto options = test::with_env({"HOME=" + home.path().string()});
        options.capture_stderr = true;
        return test::run_process(argv, {}, options, std::chrono::seconds(60));
    }

    // Loads the same kubeconfig file the peers get and builds a Client from it, then awaits body.
    // A failure in any setup step is thrown with its debug text, so only body's own Result reaches
    // the test.
    template <class T>
    T ours(const std::filesystem::path& kubeconfig, std::function<asio::awaitable<T>(Client&)> body) {
        return test::run_coroutine(
            [&]() -> asio::awaitable<T> {
                auto loaded = load_kubeconfig_file(kubeconfig);
                if (!loaded) throw std::runtime_error(loaded.error().debug());
                auto config = select_current_context(*loaded);
                if (!config) throw std::runtime_error(config.error().debug());
                auto client = Client::create(co_await asio::this_coro::executor, *config);
                if (!client) throw std::runtime_error(client.error().debug());
                co_return co_await body(*client);
            },
            std::chrono::seconds(30), 2);
    }

    KubeApiServer server;
    TempDir home;
    std::filesystem::path admin;
    std::filesystem::path alice;
};

// On failure this returns a one-element array holding the error message. The comparison with the
// peer's names then fails and shows why.
json::array our_namespaces(const core::Result<List<Namespace>>& list) {
    json::array out;
    if (!list) return json::array{list.error().message().c_str()};
    for (const auto& n : list->items) out.push_back(json::value(n.metadata.name.value_or("")));
    return out;
}

// Produces the same JSON form kubectl prints for targetPort: a number for an int32 and a string
// for a named port.
json::value target(const std::optional<IntOrString>& t) {
    if (!t) return nullptr;
    if (const auto* n = std::get_if<std::int32_t>(&t->value)) return *n;
    return json::value(std::get<std::string>(t->value));
}

json::value optional_value(const std::optional<std::string>& s) {
    return s ? json::value(*s) : json::value(nullptr);
}

// Each port becomes [name, protocol, port, target], the shape the kubectl test builds from its
// JSON. An absent name or protocol becomes null.
json::array our_services(const core::Result<List<Service>>& list) {
    json::array out;
    if (!list) return json::array{list.error().message().c_str()};
    for (const auto& s : list->items) {
        json::array ports;
        for (const auto& p : s.spec->ports.value_or(std::vector<ServicePort>{}))
            ports.push_back(
                json::array{optional_value(p.name), optional_value(p.protocol), p.port, target(p.target_port)});
        out.push_back(
            json::object{{"name", *s.metadata.name}, {"namespace", *s.metadata.namespace_}, {"ports", ports}});
    }
    return out;
}

TEST_F(PeersTest, KubectlReadsNamespacesAsOurClientDoes) {
    const auto result = kubectl(admin, {"get", "namespaces", "-o", "json"});
    ASSERT_EQ(result.exit_code, 0) << result.errors;
    json::array theirs;
    const auto reply = parse_output(result);
    for (const auto& item : reply.at("items").as_array()) theirs.push_back(item.at("metadata").at("name"));
    const auto mine =
        our_namespaces(ours<core::Result<List<Namespace>>>(admin, [](Client& c) { return list_namespaces(c); }));
    EXPECT_EQ(theirs, mine);
    // A fixed expected order, not only agreement with kubectl, so our client and the test server
    // cannot both be wrong in the same way unnoticed.
    EXPECT_EQ(mine, (json::array{"default", "team"}));

    // The default table output works too (kubectl falls back to its own columns).
    const auto table = kubectl(admin, {"get", "namespaces"});
    EXPECT_EQ(table.exit_code, 0) << table.errors;
    EXPECT_NE(table.output.find("team"), std::string::npos) << table.output;
}

TEST_F(PeersTest, KubectlReadsServicesAsOurClientDoes) {
    const auto result = kubectl(admin, {"get", "services", "-n", "team", "-o", "json"});
    ASSERT_EQ(result.exit_code, 0) << result.errors;
    json::array theirs;
    const auto reply = parse_output(result);
    for (const auto& item : reply.at("items").as_array()) {
        json::array ports;
        for (const auto& p : item.at("spec").at("ports").as_array()) {
            const auto& o = p.as_object();
            // The db port has no name, so kubectl's JSON leaves the key out, and null is used here
            // to match our side.
            ports.push_back(json::array{o.contains("name") ? o.at("name") : json::value(nullptr), o.at("protocol"),
                                        o.at("port"), o.at("targetPort")});
        }
        theirs.push_back(json::object{{"name", item.at("metadata").at("name")},
                                      {"namespace", item.at("metadata").at("namespace")},
                                      {"ports", ports}});
    }
    const auto mine =
        our_services(ours<core::Result<List<Service>>>(admin, [](Client& c) { return list_services(c, "team"); }));
    EXPECT_EQ(theirs, mine);
    EXPECT_EQ(mine.size(), 2u);
}

// kubectl prints the server's refusal behind its own "Error from server (Forbidden): " prefix. Our
// client's error message must equal the server's text without that prefix. The same user can list
// services, and kubectl prints them in name order.
TEST_F(PeersTest, KubectlSeesTheSameRefusalAndPermission) {
    const auto refused = kubectl(alice, {"get", "namespaces", "-o", "name"});
    EXPECT_NE(refused.exit_code, 0);
    const std::string message =
        "namespaces is forbidden: User \"alice\" cannot list resource \"namespaces\" in API group \"\" at the cluster "
        "scope";
    EXPECT_NE(refused.errors.find("Error from server (Forbidden): " + message), std::string::npos) << refused.errors;
    const auto mine = ours<core::Result<List<Namespace>>>(alice, [](Client& c) { return list_namespaces(c); });
    ASSERT_FALSE(mine);
    EXPECT_EQ(mine.error().message(), message);

    const auto allowed = kubectl(alice, {"get", "services", "-n", "team", "-o", "name"});
    EXPECT_EQ(allowed.exit_code, 0) << allowed.errors;
    EXPECT_EQ(allowed.output, "service/db\nservice/web\n");
}

// The script takes a kind, a namespace and an optional selector. With the field selector, the
// services list is cut down to "web" on both sides. A refusal from the script comes back as JSON
// with the HTTP status.
TEST_F(PeersTest, PythonClientReadsNamespacesAndSelectedServices) {
    EXPECT_EQ(parse_output(python(admin, {"namespaces"})),
              our_namespaces(ours<core::Result<List<Namespace>>>(admin, [](Client& c) { return list_namespaces(c); })));

    const auto theirs = parse_output(python(alice, {"services", "team", "metadata.name=web"}));
    const auto mine = our_services(ours<core::Result<List<Service>>>(
        alice, [](Client& c) { return list_services(c, "team", ListOptions{.field_selector = "metadata.name=web"}); }));
    EXPECT_EQ(theirs, mine);
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0].at("name"), "web");

    const auto refused = parse_output(python(alice, {"namespaces"}));
    EXPECT_EQ(refused.at("status"), 403);
}

TEST_F(PeersTest, PythonClientReadsPodsAndEndpointSlicesBySelector) {
    const auto pods = parse_output(python(admin, {"pods", "team", "app=web"}));
    const auto our_pods = ours<core::Result<List<Pod>>>(
        admin, [](Client& c) { return list_pods(c, "team", ListOptions{.label_selector = "app=web"}); });
    ASSERT_TRUE(our_pods) << our_pods.error().debug();
    ASSERT_EQ(our_pods->items.size(), 1u);
    const Pod& p = our_pods->items[0];
    const auto& cport = (*p.spec->containers[0].ports)[0];
    // Each pod is [name, [[container name, [[port name, containerPort]]]]], which is the shape the
    // Python script is expected to print.
    EXPECT_EQ(pods,
              (json::array{json::object{
                  {"name", *p.metadata.name},
                  {"ports", json::array{json::array{p.spec->containers[0].name,
                                                    json::array{json::array{*cport.name, cport.container_port}}}}}}}));

    const auto slices = parse_output(python(admin, {"endpointslices", "team", "kubernetes.io/service-name=web"}));
    const auto our_slices = ours<core::Result<List<EndpointSlice>>>(admin, [](Client& c) {
        return list_endpoint_slices(c, "team", ListOptions{.label_selector = "kubernetes.io/service-name=web"});
    });
    ASSERT_TRUE(our_slices) << our_slices.error().debug();
    ASSERT_EQ(our_slices->items.size(), 1u);
    const auto& ref = *our_slices->items[0].endpoints[0].target_ref;
    // Each slice becomes its name plus [kind, name] for each endpoint's target. Only the first
    // endpoint is taken from our side, since the fixture slice has exactly one.
    EXPECT_EQ(slices, (json::array{json::object{{"name", *our_slices->items[0].metadata.name},
                                                {"targets", json::array{json::array{*ref.kind, *ref.name}}}}}));
}

}  // namespace
}  // namespace holvex::kube
