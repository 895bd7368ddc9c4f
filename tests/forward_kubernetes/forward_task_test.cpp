/*
 * Tests forward_accept_loop, the task that listens on the local ports of a Kubernetes forward item
 * and carries each accepted connection to a pod through a port-forward on the test API server. The
 * fixture seeds a service "web", spawns the loop with the kubeconfig connection, and reads status
 * updates from a channel: Active comes first, and an error update ends the forward. Backends
 * behind pod ports prefix their echo with a tag, so a reply shows which container port a
 * connection reached. Each test's task is aborted and joined in the destructor.
 */
#include "forward/kubernetes/forward_task.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "core/task.hpp"
#include "forward/status.hpp"
#include "forward_kubernetes/kube_forward_fixture.hpp"
#include "kube/client.hpp"
#include "support/log_capture.hpp"
#include "support/run_async.hpp"

namespace holvex_desktop::forward::kubernetes::connection {
namespace {

namespace bj = boost::json;
using namespace std::chrono_literals;
using holvex::test::free_port;
using holvex::test::LocalClient;
using holvex::test::LogCapture;
using holvex::test::RawReply;
using holvex::test::Resource;
using namespace holvex::test::kube_forward;

class ForwardTaskTest : public ClusterTest {
protected:
    ForwardTaskTest() {
        // Port 80 targets the number 8080; port 443 targets the name "tls", which only a container
        // can resolve (8443 in put_web_pod). The selector-path test expects the selector query as
        // app=web,tier=db.
        server.put(Resource::services, service("web", "default", bj::object{{"tier", "db"}, {"app", "web"}},
                                               {service_port("http", 80, 8080), service_port("https", 443, "tls")}));
    }

    // A pod the web service selects, serving http on 8080 and "tls" on 8443.
    void put_web_pod(const std::string& name) {
        server.put(Resource::pods, pod(name, "default", {{"app", "web"}, {"tier", "db"}},
                                       {container("main", {container_port("tls", 8443)})}));
    }

    // An item with one forward of `service`, each port id on its own free local port.
    KubernetesForwardItem item_for(const std::string& service_name, std::vector<std::string> port_ids) {
        // Each port id gets a fresh free local port, kept in local_ports so tests connect by id;
        // the item id is always "k1", as expect_active requires.
        KubernetesForward forward{"default", service_name, {}};
        for (const auto& id : port_ids) {
            const auto port = free_port();
            local_ports[id] = port;
            forward.ports[id] = KubernetesForwardPort{port, std::nullopt};
        }
        return {"k1", "web forward", "c1", {forward}};
    }

    ~ForwardTaskTest() override {
        // Nothing of the forward may run on after the test.
        task.abort();
        // Aborting first lets the join return; the join is waited on only while the handle is set,
        // since some tests never start a task.
        if (task) (void)holvex::test::run_for(runtime, task.join());
    }

    bool wait_until(std::function<bool()> condition) {
        const auto met = holvex::test::run_for(runtime, holvex::test::eventually(std::move(condition)));
        // False both when the time limit passes and when the condition never held.
        return met && *met;
    }

    void start(KubernetesForwardItem item) {
        task = holvex::core::spawn(runtime, forward_accept_loop(std::move(item), connection(), channel.sender));
    }

    std::optional<ForwardStatusUpdate> next_status(std::chrono::milliseconds limit = 10s) {
        // Empty when no update arrives within `limit`.
        auto received = holvex::test::run_for(runtime, channel.receiver.recv(), limit);
        if (!received) return std::nullopt;
        return *received;
    }

    void expect_active() {
        const auto update = next_status();
        ASSERT_TRUE(update);
        EXPECT_EQ(update->id, "k1");
        EXPECT_TRUE(std::holds_alternative<ForwardStatusActive>(update->status));
    }

    // The error the forward ended with.
    std::optional<ForwardError> final_error() {
        const auto update = next_status();
        // An update that is not an error, such as a second Active, also gives empty, so callers'
        // assertions fail.
        if (!update || !is_error(update->status)) return std::nullopt;
        return std::get<ForwardError>(update->status);
    }

    bool task_finishes() {
        auto joined = holvex::test::run_for(runtime, task.join());
        // True only when the join ends in time and reports success; an aborted task joins as
        // false.
        return joined && *joined;
    }

    std::map<std::string, std::uint16_t> local_ports;
    ForwardStatusChannel channel = make_forward_status_channel();
    holvex::core::TaskHandle<void> task;
};

// Two rounds of clients on both ports check each entry reaches its own container port (80 to 8080,
// 443 through "tls" to 8443), then 300000 bytes check a large transfer is relayed whole. No log
// events and no further status show it all ran quietly.
TEST_F(ForwardTaskTest, EachPortEntryReachesItsContainerPort) {
    Backend http("http:"), tls("tls:");
    put_web_pod("web-1");
    server.set_pod_backend("default", "web-1", 8080, http.port());
    server.set_pod_backend("default", "web-1", 8443, tls.port());
    LogCapture log;
    start(item_for("web", {"http-TCP-80", "https-TCP-443"}));
    expect_active();
    for (int round = 0; round < 2; ++round) {
        LocalClient to_tls(local_ports["https-TCP-443"]), to_http(local_ports["http-TCP-80"]);
        to_tls.send("hello");
        to_http.send("hi");
        // Each read length is tag plus payload: "tls:" is 4 and "hello" 5, so 9.
        EXPECT_EQ(to_tls.read(9), "tls:hello");
        EXPECT_EQ(to_http.read(7), "http:hi");
    }
    const std::string big(300000, 'b');
    LocalClient bulk(local_ports["http-TCP-80"]);
    bulk.send(big);
    EXPECT_EQ(bulk.read(5 + big.size()), "http:" + big);
    EXPECT_TRUE(log.events().empty());
    EXPECT_EQ(channel.receiver.size(), 0u);
}

// web-a is listed first and has no backend, so its port-forward is refused: the client gets an
// empty read, one error is logged, and the forward stays active without an error status.
TEST_F(ForwardTaskTest, SelectorPathTakesTheFirstPodAndOnlyLogsItsFailure) {
    Backend backend("b:");
    put_web_pod("web-a");  // first in the reply; it cannot be port-forwarded (nothing listens behind it)
    put_web_pod("web-b");
    server.set_pod_backend("default", "web-b", 8080, backend.port());
    LogCapture log;
    start(item_for("web", {"http-TCP-80"}));
    expect_active();
    // Requests counted from here are the ones caused by the next client connection.
    const auto first = server.requests().size();
    {
        LocalClient client(local_ports["http-TCP-80"]);
        EXPECT_EQ(client.read_to_end(), "");
    }
    ASSERT_TRUE(wait_until([&] { return !log.events().empty(); }));
    const auto events = log.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, holvex::core::log::Level::error);
    EXPECT_EQ(events[0].target, "holvex_desktop::forward::kubernetes::connection");
    EXPECT_EQ(events[0].message, "error forwarding connection");
    ASSERT_EQ(events[0].fields.size(), 1u);
    EXPECT_EQ(events[0].fields[0].name, "err");
    EXPECT_EQ(events[0].fields[0].value, "error forwarding port 8080 to pod web-a: Connection refused");
    // web-b is never chosen, so its backend sees no connection.
    EXPECT_EQ(backend.connections(), 0);
    const auto asked = requests_from(first);
    ASSERT_EQ(asked.size(), 3u);
    // The pod list is asked for by the service's selector; the next request is the port-forward to
    // the first listed pod, web-a.
    EXPECT_EQ(asked[1],
              "/api/v1/namespaces/default/pods?" + holvex::kube::encode_query({{"labelSelector", "app=web,tier=db"}}));
    EXPECT_EQ(asked[2], "/api/v1/namespaces/default/pods/web-a/portforward?ports=8080");

    // Still active: once the first pod answers, so does the forward.
    server.set_pod_backend("default", "web-a", 8080, backend.port());
    LocalClient again(local_ports["http-TCP-80"]);
    again.send("y");
    EXPECT_EQ(again.read(3), "b:y");
    EXPECT_EQ(channel.receiver.size(), 0u);
}

// The headless service has no selector, so its pod is found through an endpoint slice labelled
// with the service name whose endpoint refers to db-0; db-0 declares no ports, so the number 5432
// is used as given.
TEST_F(ForwardTaskTest, EndpointSlicePathReachesTheReferencedPod) {
    Backend backend("slice:");
    server.put(Resource::services, service("headless", "default", nullptr, {service_port("db", 5432, 5432)}));
    server.put(Resource::endpointslices,
               endpoint_slice("headless-1", "default", "headless", bj::object{{"kind", "Pod"}, {"name", "db-0"}}));
    server.put(Resource::pods, pod("db-0", "default", {}, {container("db")}));
    server.set_pod_backend("default", "db-0", 5432, backend.port());
    start(item_for("headless", {"db-TCP-5432"}));
    expect_active();
    LocalClient client(local_ports["db-TCP-5432"]);
    client.send("q");
    EXPECT_EQ(client.read(7), "slice:q");
}

// Both "app" (8081) and "other" (8082) declare "web"; the tag shows the earlier container is used
// and the later gets no connection.
TEST_F(ForwardTaskTest, NamedTargetPortOfTheSecondContainer) {
    Backend second("second:"), third("third:");
    server.put(Resource::services,
               service("multi", "default", bj::object{{"app", "multi"}}, {service_port("web", 80, "web")}));
    server.put(Resource::pods, pod("multi-1", "default", {{"app", "multi"}},
                                   {container("sidecar"),
                                    container("app", {container_port("admin", 9000), container_port("web", 8081)}),
                                    container("other", {container_port("web", 8082)})}));
    server.set_pod_backend("default", "multi-1", 8081, second.port());
    server.set_pod_backend("default", "multi-1", 8082, third.port());
    start(item_for("multi", {"web-TCP-80"}));
    expect_active();
    LocalClient client(local_ports["web-TCP-80"]);
    client.send("?");
    EXPECT_EQ(client.read(8), "second:?");
    EXPECT_EQ(third.connections(), 0);
}

// The backend has no tag and only echoes. A half-closed client must still get its reply and an
// end, and 300 connections in a row must all be served, each ending its port-forward job as its
// client ends.
TEST_F(ForwardTaskTest, ALocalClientsEndEndsItsPortForwardSoTheForwardGoesOn) {
    Backend backend;  // echoes, and never ends before its client does
    put_web_pod("web-1");
    server.set_pod_backend("default", "web-1", 8080, backend.port());
    LogCapture log;
    start(item_for("web", {"http-TCP-80"}));
    expect_active();
    const auto port = local_ports["http-TCP-80"];
    {
        LocalClient half_closed(port);
        half_closed.send("ping");
        half_closed.shutdown_send();
        // After shutdown_send, read_to_end succeeding within 5 s shows the forward closes the
        // connection once the echo is relayed.
        EXPECT_TRUE(half_closed.read_to_end(5s).has_value());
    }
    // Three times the job limit, one after the other: a job ends with its client.
    for (int i = 0; i < 300; ++i) {
        LocalClient client(port);
        client.send("ping");
        ASSERT_EQ(client.read(4, 5s), "ping") << "connection " << i;
    }
    EXPECT_TRUE(log.events().empty());

    ASSERT_TRUE(server.remove(Resource::services, "default", "web"));
    // This connection triggers a fresh lookup, which now fails and ends the forward with a
    // not-found error status.
    LocalClient next(port);
    const auto error = final_error();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->display(), "forward error: service web in namespace default not found");
}

// Since each connection resolves its pod again, a connection made after web-1 is replaced by web-2
// reaches the new pod's backend, and no error status is sent.
TEST_F(ForwardTaskTest, PodReplacedWhileRunningIsReachedByTheNextConnection) {
    Backend old_pod("old:"), new_pod("new:");
    put_web_pod("web-1");
    server.set_pod_backend("default", "web-1", 8080, old_pod.port());
    start(item_for("web", {"http-TCP-80"}));
    expect_active();
    LocalClient before(local_ports["http-TCP-80"]);
    before.send("1");
    EXPECT_EQ(before.read(5), "old:1");

    ASSERT_TRUE(server.remove(Resource::pods, "default", "web-1"));
    put_web_pod("web-2");
    server.set_pod_backend("default", "web-2", 8080, new_pod.port());
    LocalClient after(local_ports["http-TCP-80"]);
    after.send("2");
    EXPECT_EQ(after.read(5), "new:2");
    EXPECT_EQ(channel.receiver.size(), 0u);
}

// The service lookup is answered one second late. While it is pending, the server must already
// have accepted a second connection, so the port-forward's connection is opened alongside the
// lookup rather than after it.
TEST_F(ForwardTaskTest, ThePortForwardsConnectionIsOpenedWhileTheServiceIsLookedUp) {
    Backend backend("b:");
    put_web_pod("web-1");
    server.set_pod_backend("default", "web-1", 8080, backend.port());
    const std::string services =
        "/api/v1/namespaces/default/services?" + holvex::kube::encode_query({{"fieldSelector", "metadata.name=web"}});
    // The service as the server lists it, answered late.
    const bj::object list{{"kind", "ServiceList"},
                          {"apiVersion", "v1"},
                          {"items", bj::array{service("web", "default", bj::object{{"tier", "db"}, {"app", "web"}},
                                                      {service_port("http", 80, 8080)})}}};
    server.set_hook([services, body = bj::serialize(list)](const std::string& target) -> std::optional<RawReply> {
        // Only the service-list target gets the late reply; std::nullopt lets the server answer
        // every other request as usual.
        if (target != services) return std::nullopt;
        return RawReply{200, "application/json", body, false, 1s};
    });
    start(item_for("web", {"http-TCP-80"}));
    expect_active();
    LocalClient client(local_ports["http-TCP-80"]);
    client.send("1");
    ASSERT_TRUE(wait_until([&] {
        const auto asked = server.requests();
        // Both must hold before the reply comes: the delayed lookup is the latest request and two
        // connections are accepted.
        return !asked.empty() && asked.back() == services && server.connections_accepted() == 2;
    }));
    EXPECT_EQ(client.read(3), "b:1");
    // One connection for the lookups, the other carries the port-forward.
    EXPECT_EQ(server.connections_accepted(), 2u);
    // Once the reply arrives, the port-forward to web-1 is the latest request.
    EXPECT_EQ(requests_from(0).back(), "/api/v1/namespaces/default/pods/web-1/portforward?ports=8080");
}

// Deleting the service ends the whole forward: the error has kind Other and title "Forward error",
// the task finishes, the open client and the one that triggered the failure both read an empty
// end, and no listener is left on the port.
TEST_F(ForwardTaskTest, DeletedServiceEndsTheForwardAndClosesItsConnections) {
    Backend backend("b:");
    put_web_pod("web-1");
    server.set_pod_backend("default", "web-1", 8080, backend.port());
    start(item_for("web", {"http-TCP-80"}));
    expect_active();
    LocalClient open(local_ports["http-TCP-80"]);
    open.send("1");
    EXPECT_EQ(open.read(3), "b:1");

    ASSERT_TRUE(server.remove(Resource::services, "default", "web"));
    LocalClient next(local_ports["http-TCP-80"]);
    const auto error = final_error();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ForwardError::Kind::Other);
    EXPECT_EQ(error->display(), "forward error: service web in namespace default not found");
    EXPECT_EQ(error->title(), "Forward error");
    EXPECT_TRUE(task_finishes());
    EXPECT_EQ(open.read_to_end(), "");
    EXPECT_EQ(next.read_to_end(), "");
    EXPECT_FALSE(LocalClient(local_ports["http-TCP-80"]).connected());
}

// Each case starts a fresh forward that fails at resolution once a client connects: an endpoint
// that refers to a Node, and a port id the service lacks. The second text continues with the
// service's debug form, so only a prefix is compared.
TEST_F(ForwardTaskTest, ResolutionFailuresEndTheForward) {
    server.put(Resource::services, service("bynode", "default", nullptr, {service_port("http", 80, 8080)}));
    server.put(Resource::endpointslices,
               endpoint_slice("bynode-1", "default", "bynode", bj::object{{"kind", "Node"}, {"name", "node-a"}}));
    put_web_pod("web-1");
    struct Case {
        const char* service;
        const char* port_id;
        std::string display;
    };
    const Case cases[] = {
        {"bynode", "http-TCP-80", "forward error: endpoint target ref kind Node not supported yet"},
        {"web", "grpc-TCP-9000", "forward error: no matching port found in service Service { metadata: ObjectMeta {"},
    };
    for (const auto& c : cases) {
        // The previous case's task has finished, so assigning a new one to `task` leaves nothing
        // running.
        start(item_for(c.service, {c.port_id}));
        expect_active();
        LocalClient client(local_ports[c.port_id]);
        const auto error = final_error();
        ASSERT_TRUE(error) << c.service;
        EXPECT_EQ(error->kind(), ForwardError::Kind::Other);
        EXPECT_TRUE(error->display().starts_with(c.display)) << error->display();
        EXPECT_TRUE(task_finishes());
    }
}

// The service lookup is held back 20 s so the abort lands while the connection's target is being
// resolved: the client gets an empty read, nothing reaches the backend, nothing is logged, no
// status is sent, and the listener is closed.
TEST_F(ForwardTaskTest, AbortWhileResolvingClosesTheSocketSilently) {
    Backend backend("b:");
    put_web_pod("web-1");
    server.set_pod_backend("default", "web-1", 8080, backend.port());
    const std::string services =
        "/api/v1/namespaces/default/services?" + holvex::kube::encode_query({{"fieldSelector", "metadata.name=web"}});
    server.set_hook([services](const std::string& target) -> std::optional<RawReply> {
        if (target != services) return std::nullopt;
        // An empty service list, due long after the test's waits have ended.
        return RawReply{200, "application/json", R"({"kind":"ServiceList","apiVersion":"v1","items":[]})", false, 20s};
    });
    LogCapture log;
    start(item_for("web", {"http-TCP-80"}));
    expect_active();
    LocalClient client(local_ports["http-TCP-80"]);
    client.send("never forwarded");
    ASSERT_TRUE(wait_until([&] {
        const auto asked = server.requests();
        return !asked.empty() && asked.back() == services;
    }));
    task.abort();
    EXPECT_FALSE(task_finishes());  // "task was aborted"
    EXPECT_EQ(client.read_to_end(), "");
    EXPECT_EQ(backend.connections(), 0);
    EXPECT_TRUE(log.events().empty());
    EXPECT_EQ(channel.receiver.size(), 0u);
    EXPECT_FALSE(LocalClient(local_ports["http-TCP-80"]).connected());
}

// Three start-up cases share the fixture: an entry with no local port, one local port bound twice,
// and an empty kubeconfig.
TEST_F(ForwardTaskTest, StartUpOutcomes) {
    // No entry with a local port: active, then finished without another status.
    KubernetesForwardItem quiet{"k1", "quiet", "c1", {KubernetesForward{"default", "web", {{"http-TCP-80", {}}}}}};
    start(quiet);
    expect_active();
    EXPECT_TRUE(task_finishes());
    EXPECT_EQ(channel.receiver.size(), 0u);

    // Two entries on one address: the second bind fails before the forward is active.
    auto twice = item_for("web", {"http-TCP-80"});
    // A copy of the forward adds a second entry with the same local port.
    twice.forwards.push_back(twice.forwards.front());
    start(twice);
    auto error = final_error();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ForwardError::Kind::ListenerAddressInUse);
    EXPECT_EQ(error->display(), "address already in use: 127.0.0.1:" + std::to_string(local_ports["http-TCP-80"]));
    EXPECT_TRUE(task_finishes());

    // A kubeconfig that cannot be used: a connection error, no listener opened.
    auto unusable = item_for("web", {"http-TCP-80"});
    // Spawned directly because connection() always returns the server's kubeconfig; this one
    // carries an empty YamlConfig.
    task =
        holvex::core::spawn(runtime, forward_accept_loop(unusable, {"c1", "broken", YamlConfig{""}}, channel.sender));
    error = final_error();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ForwardError::Kind::Connection);
    EXPECT_TRUE(error->display().starts_with("connection error: ")) << error->display();
    EXPECT_TRUE(task_finishes());
    // Once the task has ended, nothing listens on the port.
    EXPECT_FALSE(LocalClient(local_ports["http-TCP-80"]).connected());
}

}  // namespace
}  // namespace holvex_desktop::forward::kubernetes::connection
