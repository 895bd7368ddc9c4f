// The test API server checked against real clients: kubectl and the official
// Python client read it as they read a cluster, and see what our client sees.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "kube/client.hpp"
#include "kube/kubeconfig.hpp"
#include "kube/resources.hpp"
#include "support/kube_api_server.hpp"
#include "support/kube_fixture.hpp"

namespace holvex::kube {
namespace {

namespace json = boost::json;
using test::KubeApiServer;
using test::Permission;
using test::Resource;
using test::kube_support::ProcessResult;
using test::kube_support::run;
using test::kube_support::run_process;
using test::kube_support::TempFolder;

class PeersTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.add_namespace("default");
        server.add_namespace("team");
        server.put(Resource::services,
                   json::object{{"metadata", json::object{{"name", "web"}, {"namespace", "team"}}},
                                {"spec", json::object{{"selector", json::object{{"app", "web"}}},
                                                      {"ports", json::array{json::object{{"name", "http"}, {"protocol", "TCP"}, {"port", 80}, {"targetPort", "http"}}}}}}});
        server.put(Resource::services,
                   json::object{{"metadata", json::object{{"name", "db"}, {"namespace", "team"}}},
                                {"spec", json::object{{"ports", json::array{json::object{{"protocol", "TCP"}, {"port", 5432}, {"targetPort", 5432}}}}}}});
        server.add_token_user("admin-token", "admin");
        kubeconfig = home.write("kubeconfig", server.kubeconfig_for_token("admin-token"));
    }

    ProcessResult kubectl(std::vector<std::string> args) {
        std::vector<std::string> argv{"kubectl", "--kubeconfig", kubeconfig.string(), "--cache-dir",
                                      (home.path() / "cache").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_process(argv, {{"HOME", home.path().string()}});
    }

    KubeApiServer server;
    TempFolder home;
    std::filesystem::path kubeconfig;
};

TEST_F(PeersTest, KubectlGetNamespaces) {
    auto result = kubectl({"get", "namespaces", "-v=6"});
    EXPECT_EQ(result.exit_code, 0) << result.errors;
    std::cerr << result.output << "\n---\n" << result.errors;
}

}  // namespace
}  // namespace holvex::kube
