/*
 * Tests the desktop side of Kubernetes listing against a fake API server: listing namespaces and
 * services, the JSON the commands return, and how each source of configuration (kubeconfig text, a
 * kubeconfig path, or one inferred from the environment) is resolved and how it fails. The fixture
 * fills three namespaces and three services in team and adds two token users. Its run helper
 * drives each coroutine on the fixture's runtime and turns a timeout into an exception. Error
 * texts are compared whole, through display() for the listing functions and message() for the
 * commands.
 */
#include "forward/kubernetes/listing.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdlib>

#include "core/base64.hpp"
#include "forward/kubernetes/commands.hpp"
#include "forward/kubernetes/config.hpp"
#include "support/kube_api_server.hpp"
#include "support/run_async.hpp"
#include "support/temp_dir.hpp"

namespace holvex_desktop::forward::kubernetes {
namespace {

namespace bj = boost::json;
using holvex::core::Result;
using holvex::test::KubeApiServer;
using holvex::test::Permission;
using holvex::test::Resource;
using holvex::test::run_for;
using holvex::test::TempDir;

// Present parts are joined with '-' in the order name, protocol, port and absent ones are skipped;
// an empty name still counts, giving "-TCP-80", and port -1 yields "my-port--1" as the number's
// own minus follows the separator.
TEST(ServicePortId, JoinsNameProtocolAndPort) {
    struct Case {
        std::optional<std::string> name;
        std::optional<std::string> protocol;
        std::int32_t port;
        const char* id;
    };
    const Case cases[] = {
        {"http", "TCP", 80, "http-TCP-80"},
        {std::nullopt, "UDP", 53, "UDP-53"},
        {"metrics", std::nullopt, 9090, "metrics-9090"},
        {std::nullopt, std::nullopt, 8080, "8080"},
        {"", "TCP", 80, "-TCP-80"},
        {"my-port", std::nullopt, -1, "my-port--1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(service_port_id(holvex::kube::ServicePort{c.name, c.protocol, c.port, std::nullopt}), c.id);
}

// A null ports value leaves the key out of spec entirely, as external uses.
bj::object service(const char* ns, const char* name, bj::value ports) {
    bj::object spec{{"type", "ClusterIP"}};
    if (!ports.is_null()) spec["ports"] = std::move(ports);
    return bj::object{{"metadata", bj::object{{"name", name}, {"namespace", ns}}}, {"spec", spec}};
}

class ListingTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.add_namespace("default");
        server.add_namespace("team");
        server.add_namespace("empty");
        server.put(
            Resource::services,
            service("team", "web",
                    bj::array{bj::object{{"name", "http"}, {"protocol", "TCP"}, {"port", 80}, {"targetPort", 8080}},
                              bj::object{{"name", "metrics"}, {"port", 9090}}}));
        server.put(Resource::services,
                   service("team", "db", bj::array{bj::object{{"protocol", "TCP"}, {"port", 5432}}}));
        server.put(Resource::services, service("team", "external", nullptr));
        server.add_token_user("admin-token", "admin");
        // viewer may list services in team only, not namespaces.
        server.add_token_user("viewer-token", "viewer", {Permission{"list", Resource::services, "team"}});
    }

    // Builds the kubeconfig text anew for the token and wraps it as a YamlConfig.
    KubernetesConfig yaml(const std::string& token) const { return YamlConfig{server.kubeconfig_for_token(token)}; }

    template <class T>
    T run(holvex::core::awaitable<T> task) {
        // run_for gives an empty result if the task does not finish in time; throwing turns that
        // into a test failure instead of reading an empty value.
        auto result = run_for(runtime, std::move(task));
        if (!result) throw std::runtime_error("timed out");
        return std::move(*result);
    }

    // Declared first, so it is destroyed after server and dir.
    holvex::core::Runtime runtime{2, 2};
    KubeApiServer server;
    TempDir dir;
};

TEST_F(ListingTest, NamespacesInReplyOrder) {
    const auto names = run(list_namespaces(yaml("admin-token")));
    ASSERT_TRUE(names) << names.error().debug();
    // Namespaces were added as default, team, empty; the expected order is the server's reply,
    // which the listing keeps.
    EXPECT_EQ(*names, (std::vector<std::string>{"default", "empty", "team"}));
}

TEST_F(ListingTest, ServicesWithoutPortsAreLeftOut) {
    const auto services = run(list_services(yaml("admin-token"), "team"));
    ASSERT_TRUE(services) << services.error().debug();
    // Each port is id, name, port, protocol, with the id from service_port_id; external has no
    // ports and is left out.
    const std::vector<KubernetesService> expected{
        {"db", "team", {{"TCP-5432", std::nullopt, 5432, "TCP"}}},
        {"web", "team", {{"http-TCP-80", "http", 80, "TCP"}, {"metrics-9090", "metrics", 9090, std::nullopt}}},
    };
    EXPECT_EQ(*services, expected);
    // A namespace with no services gives an empty list, not an error.
    const auto empty = run(list_services(yaml("admin-token"), "empty"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST_F(ListingTest, CommandsReplyWithJsonOrTheErrorText) {
    const KubernetesConnection admin{"c1", "cluster", yaml("admin-token")};
    const auto services = run(commands::kubernetes_get_services_for_namespace(admin, "team"));
    ASSERT_TRUE(services) << services.error().debug();
    // Absent name and protocol serialize as null rather than being left out.
    EXPECT_EQ(
        bj::serialize(*services),
        R"([{"name":"db","namespace":"team","ports":[{"id":"TCP-5432","name":null,"port":5432,"protocol":"TCP"}]},)"
        R"({"name":"web","namespace":"team","ports":[{"id":"http-TCP-80","name":"http","port":80,"protocol":"TCP"},)"
        R"({"id":"metrics-9090","name":"metrics","port":9090,"protocol":null}]}])");
    const auto empty = run(commands::kubernetes_get_services_for_namespace(admin, "empty"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(bj::serialize(*empty), "[]");

    // A viewer may list the services of one namespace but not the namespaces.
    const KubernetesConnection viewer{"c2", "cluster", yaml("viewer-token")};
    const auto refused = run(commands::kubernetes_get_namespaces(viewer));
    ASSERT_FALSE(refused);
    // The cluster's refusal text reaches the caller unchanged as the error message.
    EXPECT_EQ(
        refused.error().message(),
        R"(namespaces is forbidden: User "viewer" cannot list resource "namespaces" in API group "" at the cluster scope)");
    const auto allowed = run(commands::kubernetes_get_services_for_namespace(viewer, "team"));
    ASSERT_TRUE(allowed) << allowed.error().debug();
    // Two services, db and web, with external left out as before.
    EXPECT_EQ(allowed->as_array().size(), 2u);
    const auto names = run(commands::kubernetes_get_namespaces(admin));
    ASSERT_TRUE(names);
    EXPECT_EQ(bj::serialize(*names), R"(["default","empty","team"])");
}

TEST_F(ListingTest, YamlSourceFailures) {
    struct Case {
        std::string yaml;
        std::string error;
    };
    const Case cases[] = {
        {"", "the kubeconfig sets no current context"},
        {"clusters: [{name: c, cluster: {server: 'https://127.0.0.1:1'}}]\n"
         "contexts: [{name: x, context: {cluster: c, user: nobody}}]\ncurrent-context: x\n",
         "context \"x\" names user \"nobody\", which the kubeconfig does not define"},
        {"clusters: [", "invalid kubeconfig: yaml-cpp: error at line 1, column 1: end of sequence flow not found"},
    };
    // An empty text fails for lack of a current context, a context naming an undefined user fails
    // by name, and broken YAML passes the parser's message on after "invalid kubeconfig:".
    for (const auto& c : cases) {
        const auto result = run(list_namespaces(YamlConfig{c.yaml}));
        ASSERT_FALSE(result) << c.yaml;
        EXPECT_EQ(result.error().display(), c.error);
    }
}

TEST_F(ListingTest, TwoDocumentsMerged) {
    // The second document adds the context the first one names as current.
    std::string text = server.kubeconfig_for_token("admin-token");
    // Splits the generated kubeconfig where contexts begin and joins the halves as two YAML
    // documents, so the listing only works if the documents are merged into one configuration.
    const auto contexts = text.find("contexts:");
    const std::string first = text.substr(0, contexts);
    const std::string second = text.substr(contexts);
    const auto names = run(list_namespaces(YamlConfig{first + "---\n" + second}));
    ASSERT_TRUE(names) << names.error().debug();
    EXPECT_EQ(names->size(), 3u);
}

TEST_F(ListingTest, PathSourceReadsRelativeKeyFilesNextToIt) {
    // carol authenticates with a client certificate, written under kube/keys next to the config
    // file.
    const auto key = server.add_certificate_user("carol");
    dir.write("kube/keys/carol.crt", key.cert_pem);
    dir.write("kube/keys/carol.key", key.key_pem);
    const std::string text =
        "clusters: [{name: c, cluster: {server: '" + server.url() +
        "', certificate-authority-data: " + holvex::core::base64_encode(server.ca().cert_pem()) +
        "}}]\n"
        "users: [{name: u, user: {client-certificate: keys/carol.crt, client-key: keys/carol.key}}]\n"
        "contexts: [{name: x, context: {cluster: c, user: u}}]\ncurrent-context: x\n";
    const auto path = dir.write("kube/config", text);
    // The relative keys/carol.crt and keys/carol.key resolve against the config file's folder,
    // kube/.
    const auto names = run(list_namespaces(PathConfig{path.string()}));
    ASSERT_TRUE(names) << names.error().debug();
    EXPECT_EQ(names->size(), 3u);
    // As text, the same references are relative to the working folder.
    const auto as_text = run(list_namespaces(YamlConfig{text}));
    ASSERT_FALSE(as_text);
    // Given as text, keys/carol.crt is looked up from the working folder, where it does not exist.
    EXPECT_EQ(as_text.error().display(), "cannot read keys/carol.crt: No such file or directory");

    const auto missing = run(list_namespaces(PathConfig{(dir.path() / "nothing").string()}));
    ASSERT_FALSE(missing);
    // A missing file fails with its full path and the system's reason.
    EXPECT_EQ(missing.error().display(),
              "cannot read " + (dir.path() / "nothing").string() + ": No such file or directory");
}

TEST_F(ListingTest, EveryListingReadsTheKubeconfigAnew) {
    const auto path = dir.write("config", server.kubeconfig_for_token("admin-token"));
    ASSERT_TRUE(run(list_namespaces(PathConfig{path.string()})));
    // Overwriting the file with the viewer's token makes the next listing forbidden, so no earlier
    // reading is reused.
    dir.write("config", server.kubeconfig_for_token("viewer-token"));
    const auto second = run(list_namespaces(PathConfig{path.string()}));
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().display().starts_with("namespaces is forbidden")) << second.error().display();
}

TEST_F(ListingTest, InferFromKubeconfigListHomeOrNeither) {
    const auto listed = dir.write("listed.yaml", server.kubeconfig_for_token("admin-token"));
    dir.write("home/.kube/config", server.kubeconfig_for_token("viewer-token"));
    ::setenv("HOME", (dir.path() / "home").c_str(), 1);
    ::unsetenv("KUBERNETES_SERVICE_HOST");
    ::setenv("KUBECONFIG", listed.c_str(), 1);
    const auto from_list = run(list_namespaces(InferConfig{}));
    // The file named by KUBECONFIG wins over the home file.
    EXPECT_TRUE(from_list) << from_list.error().debug();

    ::unsetenv("KUBECONFIG");
    // Without KUBECONFIG, HOME/.kube/config is read.
    const auto from_home = run(list_namespaces(InferConfig{}));
    ASSERT_FALSE(from_home);  // the viewer of ~/.kube/config may not list namespaces
    EXPECT_TRUE(from_home.error().display().starts_with("namespaces is forbidden")) << from_home.error().display();
    // The viewer may list services in team, which shows the home file was the one used.
    EXPECT_TRUE(run(list_services(InferConfig{}, "team")));

    ::setenv("HOME", (dir.path() / "nobody").c_str(), 1);
    // A HOME with no .kube/config leaves no source, and the error joins both reasons with "; ".
    const auto neither = run(list_namespaces(InferConfig{}));
    ASSERT_FALSE(neither);
    EXPECT_EQ(
        neither.error().display(),
        "no cluster configuration found: kubeconfig: cannot read " + (dir.path() / "nobody/.kube/config").string() +
            ": No such file or directory; in-cluster: KUBERNETES_SERVICE_HOST and KUBERNETES_SERVICE_PORT are not set");
}

}  // namespace
}  // namespace holvex_desktop::forward::kubernetes
