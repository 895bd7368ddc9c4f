/*
 * Tests resolve_target, which turns a forward's service and a port id such as http-TCP-80 into a
 * pod name and container port, against a test API server seeded with one service per case. The
 * resolve helper creates a client from the fixture's kubeconfig, runs the resolution on the
 * runtime and turns a timeout into a failure. Cases cover the selector path, the endpoint-slice
 * path, the exact text of every failure, and the API requests each path makes in order.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "forward/kubernetes/config.hpp"
#include "forward/kubernetes/connection.hpp"
#include "forward_kubernetes/kube_forward_fixture.hpp"
#include "kube/client.hpp"
#include "kube/resources.hpp"
#include "support/run_async.hpp"

namespace holvex_desktop::forward::kubernetes::connection {
namespace {

namespace bj = boost::json;
namespace kube = holvex::kube;
using holvex::core::Result;
using holvex::test::Resource;
using namespace holvex::test::kube_forward;

// Every service of the namespace is one case, named after what it shows.
class ResolveTest : public ClusterTest {
protected:
    ResolveTest() {
        // Each "web" port shows one target kind: a number, a name, none, numbers above 65535 and
        // below zero, and the bounds 0 and 65535; "named" resolves through web-1's containers,
        // "metrics" through none of them.
        const bj::array web_ports{service_port("http", 80, 8080),     service_port("metrics", 9090, "metrics"),
                                  service_port("admin", 81, nullptr), service_port("big", 82, 70000),
                                  service_port("negative", 83, -1),   service_port("named", 84, "web"),
                                  service_port("zero", 85, 0),        service_port("top", 86, 65535)};
        server.put(Resource::services, service("web", "default", bj::object{{"app", "web"}}, web_ports));
        // "web" is declared by c2 (8081) and c3 (8082); the expected result takes c2's, the first
        // that declares it.
        server.put(Resource::pods, pod("web-1", "default", {{"app", "web"}},
                                       {container("c1", {container_port("other", 7000)}),
                                        container("c2", {container_port("web", 8081)}),
                                        container("c3", {container_port("web", 8082)})}));
        // Pod aaa has no labels; only the empty selector of "all" can pick it, and the expected
        // result shows it is the pod taken.
        server.put(Resource::pods, pod("aaa", "default", {}, {container("main")}));
        // nospec has metadata only; noports has a spec with a selector but no ports.
        server.put(Resource::services, bj::object{{"metadata", meta("nospec", "default")}});
        server.put(Resource::services, bj::object{{"metadata", meta("noports", "default")},
                                                  {"spec", bj::object{{"selector", bj::object{{"app", "web"}}}}}});
        server.put(Resource::services, service("lonely", "default", bj::object{{"app", "nothing"}}, http_port()));
        server.put(Resource::services, service("all", "default", bj::object{}, http_port()));
        server.put(Resource::services, service("bare", "default", bj::object{{"app", "bare"}}, http_port()));
        // Pod bare matches bare's selector but has no spec.
        server.put(Resource::pods, bj::object{{"metadata", meta("bare", "default", {{"app", "bare"}})}});
        // These services have no selector, so each resolves through endpoint slices; noslice is
        // given none.
        for (const char* name :
             {"noslice", "emptyslice", "noref", "nokind", "node", "lowerpod", "noname", "elsewhere", "bypod"})
            server.put(Resource::services, service(name, "default", nullptr, http_port()));
        auto empty = endpoint_slice("emptyslice-1", "default", "emptyslice", nullptr);
        // The slice keeps its metadata but lists no endpoints.
        empty["endpoints"] = bj::array{};
        server.put(Resource::endpointslices, empty);
        server.put(Resource::endpointslices, endpoint_slice("noref-1", "default", "noref", nullptr));
        server.put(Resource::endpointslices,
                   endpoint_slice("nokind-1", "default", "nokind", bj::object{{"name", "web-1"}}));
        server.put(Resource::endpointslices,
                   endpoint_slice("node-1", "default", "node", bj::object{{"kind", "Node"}, {"name", "node-a"}}));
        server.put(Resource::endpointslices,
                   endpoint_slice("lowerpod-1", "default", "lowerpod", bj::object{{"kind", "pod"}, {"name", "web-1"}}));
        server.put(Resource::endpointslices,
                   endpoint_slice("noname-1", "default", "noname", bj::object{{"kind", "Pod"}}));
        // Both references name namespace "other"; the results show the pod is looked up in the
        // service's namespace, so "remote" is not found and web-1 is.
        server.put(Resource::endpointslices,
                   endpoint_slice("elsewhere-1", "default", "elsewhere",
                                  bj::object{{"kind", "Pod"}, {"name", "remote"}, {"namespace", "other"}}));
        server.put(Resource::endpointslices,
                   endpoint_slice("bypod-1", "default", "bypod",
                                  bj::object{{"kind", "Pod"}, {"name", "web-1"}, {"namespace", "other"}}));
    }

    static bj::array http_port() { return {service_port("http", 80, 8080)}; }

    Result<PodTarget> resolve(const std::string& service_name, const std::string& port_id) {
        const KubernetesForward forward{"default", service_name, {}};
        const auto config = connection().config;
        // Both awaitables are created first and then awaited in the coroutine; a failed client
        // creation is returned as the result.
        auto body = [&]() -> holvex::core::awaitable<Result<PodTarget>> {
            auto creating = config::create_client(config);
            HOLVEX_CO_TRY(auto client, co_await std::move(creating));
            auto resolving = resolve_target(client, forward, port_id);
            co_return co_await std::move(resolving);
        };
        auto result = holvex::test::run_for(runtime, body());
        // run_for gives empty when the limit passes, which becomes a "timed out" failure rather
        // than an empty result.
        if (!result) return holvex::core::fail("timed out");
        return *result;
    }
};

TEST_F(ResolveTest, ServicePortToContainerPort) {
    struct Case {
        const char* service;
        const char* port_id;
        PodTarget target;
    };
    const Case cases[] = {
        {"web", "http-TCP-80", {"web-1", 8080}},   // a number no container declares is used as it is
        {"web", "named-TCP-84", {"web-1", 8081}},  // the second container's, not the third's
        {"web", "zero-TCP-85", {"web-1", 0}},      {"web", "top-TCP-86", {"web-1", 65535}},
        {"all", "http-TCP-80", {"aaa", 8080}},      // an empty selector selects every pod of the namespace
        {"bypod", "http-TCP-80", {"web-1", 8080}},  // the reference's own namespace is not consulted
    };
    for (const auto& c : cases) {
        const auto target = resolve(c.service, c.port_id);
        // On failure the service, port id and the error's debug text are printed.
        ASSERT_TRUE(target) << c.service << " " << c.port_id << ": " << target.error().debug();
        EXPECT_EQ(*target, c.target) << c.service << " " << c.port_id;
    }
}

// Many texts embed debug forms of API objects, so long ones are checked by prefix and suffix only.
TEST_F(ResolveTest, EveryFailureHasItsText) {
    // The text for an endpoint without a target ref is built by the same debug formatter, with the
    // single address every seeded slice has.
    const std::string endpoint_without_ref = kube::debug(kube::Endpoint{{"10.0.0.7"}, std::nullopt});
    struct Case {
        const char* service;
        const char* port_id;
        std::string starts;  // the whole text when `ends` is empty
        std::string ends;
    };
    // lowerpod shows the Pod kind is compared case by case; big and negative show a target number
    // outside 0 to 65535 fails in conversion rather than being clipped.
    const Case cases[] = {
        {"ghost", "http-TCP-80", "service ghost in namespace default not found", ""},
        {"nospec", "http-TCP-80", "service Service { metadata: ObjectMeta { name: \"nospec\"",
         "spec: absent } has no spec"},
        {"noports", "http-TCP-80", "service Service { metadata: ObjectMeta { name: \"noports\"", "has no ports"},
        {"web", "grpc-TCP-9000", "no matching port found in service Service { metadata: ObjectMeta { name: \"web\"",
         "}"},
        {"lonely", "http-TCP-80", "no matching pod found for service Service { metadata: ObjectMeta { name: \"lonely\"",
         "} and selector {\"app\": \"nothing\"}"},
        {"noslice", "http-TCP-80",
         "no matching endpoint slice found for service Service { metadata: ObjectMeta { name: \"noslice\"", "}"},
        {"emptyslice", "http-TCP-80",
         "no matching endpoint found in endpoint slice EndpointSlice { metadata: ObjectMeta { name: \"emptyslice-1\"",
         "endpoints: [] }"},
        {"noref", "http-TCP-80", "endpoint " + endpoint_without_ref + " has no target ref", ""},
        {"nokind", "http-TCP-80", "endpoint target ref ObjectReference { kind: absent, name: \"web-1\"", "has no kind"},
        {"node", "http-TCP-80", "endpoint target ref kind Node not supported yet", ""},
        {"lowerpod", "http-TCP-80", "endpoint target ref kind pod not supported yet", ""},
        {"noname", "http-TCP-80", "endpoint target ref ObjectReference { kind: \"Pod\", name: absent", "has no name"},
        {"elsewhere", "http-TCP-80", "pods \"remote\" not found", ""},
        {"web", "admin-TCP-81", "service Service { metadata: ObjectMeta { name: \"web\"",
         "port ServicePort { name: \"admin\", protocol: \"TCP\", port: 81, target_port: absent } has no target port"},
        {"bare", "http-TCP-80", "pod Pod { metadata: ObjectMeta { name: \"bare\"", "spec: absent } has no spec"},
        {"web", "metrics-TCP-9090", "pod Pod { metadata: ObjectMeta { name: \"web-1\"",
         "} has no container port with name \"metrics\""},
        {"web", "big-TCP-82", "out of range integral type conversion attempted", ""},
        {"web", "negative-TCP-83", "out of range integral type conversion attempted", ""},
    };
    for (const auto& c : cases) {
        const auto target = resolve(c.service, c.port_id);
        ASSERT_FALSE(target) << c.service << " " << c.port_id;
        const std::string message = target.error().message();
        if (c.ends.empty()) {
            EXPECT_EQ(message, c.starts) << c.service << " " << c.port_id;
        } else {
            EXPECT_TRUE(message.starts_with(c.starts) && message.ends_with(c.ends))
                << c.service << " " << c.port_id << ": " << message;
        }
    }
}

// The selector path makes two requests: the service by field selector, then pods by label
// selector. The endpoint-slice path makes three: the service, slices by the service-name label,
// then the referenced pod by name in the service's namespace.
TEST_F(ResolveTest, RequestsInTheirOrder) {
    auto first = server.requests().size();
    ASSERT_TRUE(resolve("web", "http-TCP-80"));
    EXPECT_EQ(requests_from(first),
              (std::vector<std::string>{
                  "/api/v1/namespaces/default/services?" + kube::encode_query({{"fieldSelector", "metadata.name=web"}}),
                  "/api/v1/namespaces/default/pods?" + kube::encode_query({{"labelSelector", "app=web"}})}));

    // A missing target port is found only after the pod lookup.
    first = server.requests().size();
    ASSERT_FALSE(resolve("web", "admin-TCP-81"));
    EXPECT_EQ(requests_from(first).size(), 2u);

    first = server.requests().size();
    ASSERT_TRUE(resolve("bypod", "http-TCP-80"));
    EXPECT_EQ(requests_from(first),
              (std::vector<std::string>{"/api/v1/namespaces/default/services?" +
                                            kube::encode_query({{"fieldSelector", "metadata.name=bypod"}}),
                                        "/apis/discovery.k8s.io/v1/namespaces/default/endpointslices?" +
                                            kube::encode_query({{"labelSelector", "kubernetes.io/service-name=bypod"}}),
                                        "/api/v1/namespaces/default/pods/web-1"}));
}

}  // namespace
}  // namespace holvex_desktop::forward::kubernetes::connection
