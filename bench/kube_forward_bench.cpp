// A Kubernetes forward against a direct loopback connection to the same
// backend, in the same run: one connection's echo throughput, and set-up
// latency (connect to first echoed byte, median and 99th percentile). Our
// forward resolves service and pod anew for every connection and opens a
// port-forward WebSocket through the test API server (TLS), so the set-up
// is also split into its parts.
//
//   holvex_kube_forward_bench [MiB, default 256] [connections, default 300]

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime.hpp"
#include "core/task.hpp"
#include "forward/kubernetes/config.hpp"
#include "forward/kubernetes/connection.hpp"
#include "forward/kubernetes/forward_task.hpp"
#include "forward/status.hpp"
#include "kube/port_forward.hpp"
#include "support/kube_api_server.hpp"
#include "support/kube_fixture.hpp"
#include "support/local_client.hpp"

namespace asio = boost::asio;
namespace bj = boost::json;
namespace kf = holvex_desktop::forward::kubernetes;
using Clock = std::chrono::steady_clock;
using holvex::test::LocalClient;
using holvex::test::Resource;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Spread {
    double median = 0;
    double p99 = 0;
};

Spread spread(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const std::size_t n = samples.size();
    return {samples[n / 2], samples[std::min(n - 1, n * 99 / 100)]};
}

// Connect, one byte out, its echo back.
Spread setup_latency(std::uint16_t port, int connections) {
    std::vector<double> samples;
    for (int i = 0; i < connections; ++i) {
        const auto start = Clock::now();
        LocalClient client(port);
        client.send("x");
        if (client.read(1) != "x") {
            std::fprintf(stderr, "no echo on port %u\n", port);
            std::exit(1);
        }
        samples.push_back(ms(Clock::now() - start));
    }
    return spread(std::move(samples));
}

// MiB per second of `mib` MiB sent and echoed back on one connection.
double throughput(std::uint16_t port, std::size_t mib) {
    const std::size_t total = mib * 1024 * 1024;
    LocalClient client(port);
    const std::string chunk(64 * 1024, 'd');
    const auto start = Clock::now();
    std::thread writer([&] {
        for (std::size_t sent = 0; sent < total; sent += chunk.size()) client.send(chunk);
    });
    std::size_t received = 0;
    while (received < total) {
        const auto got = client.read(std::min<std::size_t>(total - received, 1 << 20)).size();
        if (got == 0) break;
        received += got;
    }
    writer.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (received != total) {
        std::fprintf(stderr, "echo ended after %zu of %zu bytes\n", received, total);
        std::exit(1);
    }
    return static_cast<double>(mib) / seconds;
}

template <class T>
T run(holvex::core::Runtime& runtime, asio::awaitable<T> task) {
    return asio::co_spawn(asio::make_strand(runtime.executor()), std::move(task), asio::use_future).get();
}

struct Parts {
    Spread resolve;
    Spread upgrade;
};

// The set-up of one forwarded connection, part by part, with the forward's own client.
asio::awaitable<Parts> setup_parts(kf::KubernetesConfig config, kf::KubernetesForward forward, int rounds) {
    auto creating = kf::config::create_client(config);
    auto client = co_await std::move(creating);
    if (!client) throw std::runtime_error(client.error().debug());
    std::vector<double> resolving, upgrading;
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        auto resolve = kf::connection::resolve_target(*client, forward, "http-TCP-80");
        auto target = co_await std::move(resolve);
        if (!target) throw std::runtime_error(target.error().debug());
        resolving.push_back(ms(Clock::now() - start));
        start = Clock::now();
        auto open = holvex::kube::PortForward::open(*client, "default", target->pod, target->port);
        auto stream = co_await std::move(open);
        if (!stream) throw std::runtime_error(stream.error().debug());
        upgrading.push_back(ms(Clock::now() - start));
    }
    co_return Parts{spread(std::move(resolving)), spread(std::move(upgrading))};
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    const int connections = argc > 2 ? std::atoi(argv[2]) : 300;

    holvex::test::kube_support::EchoServer echo;
    holvex::test::kube_support::EchoServer answer_once(true);  // ends each connection, so that no job lingers
    holvex::test::KubeApiServer server;
    server.add_namespace("default");
    server.add_token_user("bench-token", "bench");
    server.put(Resource::services,
               bj::object{{"metadata", bj::object{{"name", "web"}, {"namespace", "default"}}},
                          {"spec", bj::object{{"selector", bj::object{{"app", "web"}}},
                                              {"ports", bj::array{bj::object{{"name", "http"},
                                                                             {"protocol", "TCP"},
                                                                             {"port", 80},
                                                                             {"targetPort", 8080}},
                                                                  bj::object{{"name", "bulk"},
                                                                             {"protocol", "TCP"},
                                                                             {"port", 81},
                                                                             {"targetPort", 8081}}}}}}});
    server.put(Resource::pods,
               bj::object{{"metadata", bj::object{{"name", "web-1"}, {"namespace", "default"},
                                                  {"labels", bj::object{{"app", "web"}}}}},
                          {"spec", bj::object{{"containers", bj::array{bj::object{{"name", "main"}}}}}}});
    server.set_pod_backend("default", "web-1", 8080, answer_once.port());
    server.set_pod_backend("default", "web-1", 8081, echo.port());

    const kf::KubernetesConfig config = kf::YamlConfig{server.kubeconfig_for_token("bench-token")};
    const std::uint16_t setup_port = holvex::test::free_port(), bulk_port = holvex::test::free_port();
    kf::KubernetesForward forward{"default", "web", {}};
    forward.ports["http-TCP-80"] = kf::KubernetesForwardPort{setup_port, std::nullopt};
    forward.ports["bulk-TCP-81"] = kf::KubernetesForwardPort{bulk_port, std::nullopt};

    holvex::core::Runtime runtime{2, 2};
    auto channel = holvex_desktop::forward::make_forward_status_channel();
    auto task = holvex::core::spawn(
        runtime, kf::connection::forward_accept_loop({"k1", "bench", "c1", {forward}}, {"c1", "bench", config},
                                                     channel.sender));
    const auto active = run(runtime, channel.receiver.recv());
    if (!active || !std::holds_alternative<holvex_desktop::forward::ForwardStatusActive>(active->status)) {
        std::fprintf(stderr, "the forward did not become active\n");
        return 1;
    }

    const Spread direct_setup = setup_latency(answer_once.port(), connections);
    const Spread forward_setup = setup_latency(setup_port, connections);
    const double direct_rate = throughput(echo.port(), mib);
    const double forward_rate = throughput(bulk_port, mib);
    const Parts parts = run(runtime, setup_parts(config, forward, connections));

    fmt::print("echo throughput, one connection, {} MiB each way:\n", mib);
    fmt::print("  direct {:.0f} MiB/s, forward {:.0f} MiB/s, forward/direct {:.3f}\n", direct_rate, forward_rate,
               forward_rate / direct_rate);
    fmt::print("set-up latency, connect to first echoed byte, {} connections:\n", connections);
    fmt::print("  direct median {:.3f} ms p99 {:.3f} ms\n", direct_setup.median, direct_setup.p99);
    fmt::print("  forward median {:.3f} ms p99 {:.3f} ms\n", forward_setup.median, forward_setup.p99);
    fmt::print("  forward/direct median {:.1f}x p99 {:.1f}x\n", forward_setup.median / direct_setup.median,
               forward_setup.p99 / direct_setup.p99);
    fmt::print("forward set-up by part (median, p99):\n");
    fmt::print("  resolution (list services, list pods) {:.3f} ms, {:.3f} ms\n", parts.resolve.median,
               parts.resolve.p99);
    fmt::print("  port-forward upgrade (new TLS connection, WebSocket, backend connect) {:.3f} ms, {:.3f} ms\n",
               parts.upgrade.median, parts.upgrade.p99);
    task.abort();
    (void)run(runtime, task.join());
    return 0;
}
