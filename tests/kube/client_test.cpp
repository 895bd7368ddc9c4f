#include "kube/client.hpp"

#include <gtest/gtest.h>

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
using test::kube_support::run;
using test::kube_support::TempFolder;

core::Result<ClusterConfig> config_from(const std::string& yaml) {
    HOLVEX_TRY(auto kubeconfig, parse_kubeconfig(yaml));
    return select_current_context(kubeconfig);
}

json::object service(const std::string& ns, const std::string& name, json::object spec) {
    return json::object{{"metadata", json::object{{"name", name}, {"namespace", ns}, {"labels", json::object{{"app", name}}}}},
                        {"spec", std::move(spec)}};
}

template <class F>
auto with_client(const ClusterConfig& config, F body, ClientOptions options = {}) {
    return run([&]() -> boost::asio::awaitable<decltype(body(std::declval<Client&>()).await_resume())> {
        auto executor = co_await boost::asio::this_coro::executor;
        auto client = Client::create(executor, config, options);
        if (!client) throw std::runtime_error(client.error().debug());
        co_return co_await body(*client);
    }());
}

class ClusterTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.add_namespace("default");
        server.add_namespace("team");
        server.put(Resource::services,
                   service("team", "web", json::object{{"ports", json::array{json::object{{"name", "http"}, {"protocol", "TCP"}, {"port", 80}, {"targetPort", 8080}}}}}));
        server.put(Resource::services, service("team", "db", json::object{{"ports", json::array{json::object{{"protocol", "TCP"}, {"port", 5432}}}}}));
        server.add_token_user("admin-token", "admin");
    }

    ClusterConfig admin() {
        auto config = config_from(server.kubeconfig_for_token("admin-token"));
        EXPECT_TRUE(config) << config.error().debug();
        return *config;
    }

    KubeApiServer server;
};

std::vector<std::string> names(const List<Service>& list) {
    std::vector<std::string> out;
    for (const auto& s : list.items) out.push_back(s.metadata.name.value_or("?"));
    return out;
}

TEST_F(ClusterTest, ListsNamespacesAndServicesWithToken) {
    auto [namespaces, services] = with_client(admin(), [](Client& c) -> boost::asio::awaitable<std::pair<core::Result<List<Namespace>>, core::Result<List<Service>>>> {
        auto ns = co_await list_namespaces(c);
        auto svc = co_await list_services(c, "team");
        co_return std::pair{std::move(ns), std::move(svc)};
    });
    ASSERT_TRUE(namespaces) << namespaces.error().debug();
    ASSERT_EQ(namespaces->items.size(), 2u);
    EXPECT_EQ(namespaces->items[0].metadata.name, "default");
    ASSERT_TRUE(services) << services.error().debug();
    EXPECT_EQ(names(*services), (std::vector<std::string>{"db", "web"}));
}

}  // namespace
}  // namespace holvex::kube
