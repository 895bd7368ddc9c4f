// A Kubernetes forward against a direct loopback connection to the same
// backend, in alternating rounds. Our forward runs in a process of its own
// and reaches the backend through our test API server (TLS, the v4
// port-forward WebSocket), which runs on a thread of this program:
//   (a) echo throughput of one connection, with the CPU per GiB of our
//       forwarder beside the test API server's (the server carries every
//       byte twice, so a server slower than us would bound the figure),
//   (b) set-up latency, connect to the first echoed byte, taking turns with
//       the direct connection: the median and the 99th percentile of each
//       round; our forward resolves service and pod anew for every
//       connection and opens a port-forward for it,
//   (c) that set-up by part, with the forward's own client in this program:
//       the resolution, and the port-forward upgrade against one fresh TLS
//       connection plus one request to the same server,
//   (d) that set-up against a distant API server: two more forwards reach
//       the server through proxies that hold each direction 10 ms and 20 ms,
//       their connections alternating with direct connections through such
//       proxies (two round trips: connect, echo). The median at 10 ms is
//       shown beside the direct one and divided by 20 ms; the round trips
//       are counted as the slope, (median at 20 ms - median at 10 ms) /
//       20 ms, which leaves out the processing, however busy the machine
//       is. The direct connection's slope must come out at its two.
//   (e) the memory our forwarder holds for connections that moved bulk
//       data and went quiet, once after the rounds.
// Every figure is the median round with the lowest and highest beside it,
// for both sides and for the ratio of each round's pair.
//
//   holvex_kube_forward_bench [rounds, default 5] [MiB per round, default 256]
//                             [connections per round, default 100]

#include <fmt/format.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime.hpp"
#include "core/task.hpp"
#include "delay_proxy.hpp"
#include "forward/kubernetes/config.hpp"
#include "forward/kubernetes/connection.hpp"
#include "forward/kubernetes/forward_task.hpp"
#include "forward/status.hpp"
#include "kube/client.hpp"
#include "kube/port_forward.hpp"
#include "process_cpu.hpp"
#include "rounds.hpp"
#include "support/kube_api_server.hpp"
#include "support/kube_fixture.hpp"
#include "support/local_client.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace bj = boost::json;
namespace kf = holvex_desktop::forward::kubernetes;
using Clock = std::chrono::steady_clock;
using holvex::bench::Figure;
using holvex::test::LocalClient;

constexpr const char* setup_port_id = "http-TCP-80";
constexpr const char* bulk_port_id = "bulk-TCP-81";
// The distant API server's delay each way, and a longer one for the slope.
constexpr std::chrono::milliseconds distant_one_way{10}, farther_one_way{20};

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

kf::KubernetesForward web_forward(std::uint16_t setup_port, std::uint16_t bulk_port) {
    kf::KubernetesForward forward{"default", "web", {}};
    forward.ports[setup_port_id] = kf::KubernetesForwardPort{setup_port, std::nullopt};
    forward.ports[bulk_port_id] = kf::KubernetesForwardPort{bulk_port, std::nullopt};
    return forward;
}

// The forward task alone in this process, until it is killed: prints READY once active.
int serve(std::string kubeconfig, std::uint16_t setup_port, std::uint16_t bulk_port) {
    holvex::core::Runtime runtime;
    auto channel = holvex_desktop::forward::make_forward_status_channel();
    kf::KubernetesForwardItem item{"k1", "bench", "c1", {web_forward(setup_port, bulk_port)}};
    auto task = holvex::core::spawn(runtime, kf::connection::forward_accept_loop(
                                                 item, {"c1", "bench", kf::PathConfig{kubeconfig}}, channel.sender));
    const auto active = runtime.block_on(channel.receiver.recv());
    if (!active || !std::holds_alternative<holvex_desktop::forward::ForwardStatusActive>(active->status)) {
        std::cerr << "the forward did not become active\n";
        return 1;
    }
    std::cout << "READY" << std::endl;
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// `mib` MiB sent on `client` and echoed back.
void echo(LocalClient& client, std::size_t mib) {
    const std::size_t total = mib << 20;
    const std::string chunk(256 * 1024, 'd');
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
    if (received != total) throw std::runtime_error(fmt::format("echo ended after {} of {} bytes", received, total));
}

// (a) MiB per second of `mib` MiB sent and echoed back on one connection.
double echo_throughput(std::uint16_t port, std::size_t mib) {
    LocalClient client(port);
    if (!client.connected()) throw std::runtime_error("connect failed");
    const auto start = Clock::now();
    echo(client, mib);
    return static_cast<double>(mib) * 1000 / ms_since(start);
}

// Connect, one byte out, its echo back, in milliseconds.
double one_setup(std::uint16_t port) {
    const auto start = Clock::now();
    LocalClient client(port);
    client.send("x");
    if (client.read(1) != "x") throw std::runtime_error(fmt::format("no echo on port {}", port));
    return ms_since(start);
}

struct Latency {
    double median, p99;  // ms
};

// (b) `connections` set-ups on each port, the ports taking turns so that a
// change in load weighs on all alike.
std::vector<Latency> setup_latency(const std::vector<std::uint16_t>& ports, int connections) {
    std::vector<std::vector<double>> samples(ports.size());
    for (int i = 0; i < connections; ++i)
        for (std::size_t p = 0; p < ports.size(); ++p) samples[p].push_back(one_setup(ports[p]));
    std::vector<Latency> out;
    for (auto& port_samples : samples) {
        std::sort(port_samples.begin(), port_samples.end());
        out.push_back({port_samples[port_samples.size() / 2], port_samples[port_samples.size() * 99 / 100]});
    }
    return out;
}

// Round trips of the set-up, from its medians at the two delays.
double slope_round_trips(double near_median, double far_median) {
    return (far_median - near_median) / (2 * (farther_one_way - distant_one_way).count());
}

struct Parts {
    double resolution, upgrade, fresh_request;  // medians, ms
};

// (c) The parts of a connection's set-up, `count` times each, with one client
// as the forward task keeps it; and one request on a fresh client each time.
holvex::core::awaitable<Parts> setup_parts(holvex::kube::ClusterConfig cluster, kf::KubernetesForward forward,
                                           int count) {
    const auto executor = co_await boost::asio::this_coro::executor;
    auto client = holvex::kube::Client::create(executor, cluster);
    if (!client) throw std::runtime_error(client.error().debug());
    std::vector<double> resolving, upgrading, fresh;
    for (int i = 0; i < count; ++i) {
        auto start = Clock::now();
        auto resolve = kf::connection::resolve_target(*client, forward, setup_port_id);
        auto target = co_await std::move(resolve);
        if (!target) throw std::runtime_error(target.error().debug());
        resolving.push_back(ms_since(start));
        start = Clock::now();
        auto open = holvex::kube::PortForward::open(*client, "default", target->pod, target->port);
        auto stream = co_await std::move(open);
        if (!stream) throw std::runtime_error(stream.error().debug());
        upgrading.push_back(ms_since(start));

        auto another = holvex::kube::Client::create(executor, cluster);
        if (!another) throw std::runtime_error(another.error().debug());
        start = Clock::now();
        auto getting = another->get_json("/api/v1/namespaces/default/pods/web-1");
        auto pod = co_await std::move(getting);
        if (!pod) throw std::runtime_error(pod.error().debug());
        fresh.push_back(ms_since(start));
    }
    co_return Parts{holvex::bench::spread(resolving).median, holvex::bench::spread(upgrading).median,
                    holvex::bench::spread(fresh).median};
}

// A forward process of this program with `kubeconfig`, once it is active.
struct Forwarder {
    explicit Forwarder(const std::filesystem::path& kubeconfig)
        : setup_port(holvex::test::free_port()),
          bulk_port(holvex::test::free_port()),
          process(
              {"/proc/self/exe", "serve", kubeconfig.string(), std::to_string(setup_port), std::to_string(bulk_port)},
              holvex::test::capturing_stdout()) {
        const auto ready = process.read_line(std::chrono::seconds(30));
        if (!ready || *ready != "READY") throw std::runtime_error("our forward did not start");
    }
    std::uint16_t setup_port, bulk_port;
    holvex::test::Subprocess process;
};

// (e) MiB our forwarder holds with `connections` open and quiet, each after
// 4 MiB echoed, beside what it held before they opened.
void print_quiet_memory(const Forwarder& forwarder, int connections) {
    constexpr std::size_t each_mib = 4;
    const double before = holvex::bench::resident_mib(forwarder.process.pid());
    std::vector<LocalClient> clients;
    for (int i = 0; i < connections; ++i) {
        clients.emplace_back(forwarder.bulk_port);
        if (!clients.back().connected()) throw std::runtime_error("connect failed");
        echo(clients.back(), each_mib);
    }
    fmt::print(
        "resident memory of our forwarder, {} quiet connections after {} MiB each: {:.1f} MiB ({:.1f} MiB "
        "before they opened)\n",
        connections, each_mib, holvex::bench::resident_mib(forwarder.process.pid()), before);
}

// The same kubeconfig with the server reached through `port` on this machine.
std::string kubeconfig_through(std::string kubeconfig, const std::string& server_url, std::uint16_t port) {
    const auto at = kubeconfig.find(server_url);
    if (at == std::string::npos) throw std::runtime_error("the kubeconfig does not name the server");
    return kubeconfig.replace(at, server_url.size(), fmt::format("https://127.0.0.1:{}", port));
}

int run(int rounds, std::size_t mib, int connections) {
    holvex::test::kube_support::EchoServer echo;
    holvex::test::kube_support::EchoServer answer_once(true);  // ends each connection, so that no job lingers
    holvex::test::KubeApiServer server;
    server.add_namespace("default");
    server.add_token_user("bench-token", "bench");
    server.put(
        holvex::test::Resource::services,
        bj::object{
            {"metadata", bj::object{{"name", "web"}, {"namespace", "default"}}},
            {"spec",
             bj::object{
                 {"selector", bj::object{{"app", "web"}}},
                 {"ports",
                  bj::array{bj::object{{"name", "http"}, {"protocol", "TCP"}, {"port", 80}, {"targetPort", 8080}},
                            bj::object{{"name", "bulk"}, {"protocol", "TCP"}, {"port", 81}, {"targetPort", 8081}}}}}}});
    server.put(
        holvex::test::Resource::pods,
        bj::object{{"metadata",
                    bj::object{{"name", "web-1"}, {"namespace", "default"}, {"labels", bj::object{{"app", "web"}}}}},
                   {"spec", bj::object{{"containers", bj::array{bj::object{{"name", "main"}}}}}}});
    server.set_pod_backend("default", "web-1", 8080, answer_once.port());
    server.set_pod_backend("default", "web-1", 8081, echo.port());

    holvex::test::TempDir dir("holvex-kube-bench");
    const auto kubeconfig = server.kubeconfig_for_token("bench-token");
    const Forwarder forwarder(dir.write("config", kubeconfig));
    const holvex::bench::DelayProxy proxy(server.port(), distant_one_way),
        direct_proxy(answer_once.port(), distant_one_way), farther_proxy(server.port(), farther_one_way),
        farther_direct_proxy(answer_once.port(), farther_one_way);
    const Forwarder distant(dir.write("distant", kubeconfig_through(kubeconfig, server.url(), proxy.port()))),
        farther(dir.write("farther", kubeconfig_through(kubeconfig, server.url(), farther_proxy.port())));
    // Each of these costs several round trips of 20 ms.
    const int distant_connections = std::max(connections / 5, 1);

    holvex::core::Runtime runtime{2, 2};
    const auto cluster = holvex::test::kube_support::config_from(server.kubeconfig_for_token("bench-token"));
    Figure throughput{"echo throughput, one connection", "MiB/s", 0}, cpu{"  CPU per GiB", "s", 2},
        latency_median{"set-up latency median", "ms", 3}, latency_p99{"set-up latency p99", "ms", 3},
        upgrade{"port-forward upgrade, median", "ms", 3};
    Figure far_setup{"set-up through a distant API server (10 ms each way), median", "ms", 1};
    std::vector<double> resolution, round_trips, slope_ours, slope_direct;
    const double gib = static_cast<double>(mib) / 1024;
    for (int round = 0; round < rounds; ++round) {
        throughput.peer.push_back(echo_throughput(echo.port(), mib));
        const double forwarder_cpu = holvex::bench::cpu_seconds(forwarder.process.pid()),
                     server_cpu = server.cpu_time().count();
        throughput.ours.push_back(echo_throughput(forwarder.bulk_port, mib));
        cpu.ours.push_back((holvex::bench::cpu_seconds(forwarder.process.pid()) - forwarder_cpu) / gib);
        cpu.peer.push_back((server.cpu_time().count() - server_cpu) / gib);

        const auto near = setup_latency({answer_once.port(), forwarder.setup_port}, connections);
        latency_median.peer.push_back(near[0].median);
        latency_median.ours.push_back(near[1].median);
        latency_p99.peer.push_back(near[0].p99);
        latency_p99.ours.push_back(near[1].p99);

        const auto far =
            setup_latency({distant.setup_port, direct_proxy.port(), farther.setup_port, farther_direct_proxy.port()},
                          distant_connections);
        far_setup.ours.push_back(far[0].median);
        far_setup.peer.push_back(far[1].median);
        round_trips.push_back(far[0].median / (2 * distant_one_way.count()));
        slope_ours.push_back(slope_round_trips(far[0].median, far[2].median));
        slope_direct.push_back(slope_round_trips(far[1].median, far[3].median));

        const auto parts =
            runtime.block_on(setup_parts(cluster, web_forward(forwarder.setup_port, forwarder.bulk_port), connections));
        resolution.push_back(parts.resolution);
        upgrade.ours.push_back(parts.upgrade);
        upgrade.peer.push_back(parts.fresh_request);
    }
    fmt::print("holvex Kubernetes forward against a direct connection, {} rounds, median [lowest-highest]:\n", rounds);
    holvex::bench::print(throughput, "direct", ">= 0.5");
    holvex::bench::print(cpu, "the test API server", "");
    holvex::bench::print(latency_median, "direct", "");
    holvex::bench::print(latency_p99, "direct", "");
    fmt::print("set-up by part: resolution (list services, list pods) {} ms\n",
               holvex::bench::shown(holvex::bench::spread(resolution), 3));
    holvex::bench::print(upgrade, "one fresh TLS connection and one request", "<= 1.2");
    holvex::bench::print(far_setup, "direct through the same delay", "");
    fmt::print("  divided by {} ms: {}\n", 2 * distant_one_way.count(),
               holvex::bench::shown(holvex::bench::spread(round_trips), 2));
    fmt::print("  round trips, the slope from {} ms to {} ms each way: ours {} (goal <= 4), direct {} (2 by design)\n",
               distant_one_way.count(), farther_one_way.count(),
               holvex::bench::shown(holvex::bench::spread(slope_ours), 2),
               holvex::bench::shown(holvex::bench::spread(slope_direct), 2));
    print_quiet_memory(forwarder, connections);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 5 && std::string(argv[1]) == "serve")
            return serve(argv[2], static_cast<std::uint16_t>(std::stoi(argv[3])),
                         static_cast<std::uint16_t>(std::stoi(argv[4])));
        const int rounds = argc > 1 ? std::stoi(argv[1]) : 5;
        const std::size_t mib = argc > 2 ? std::stoul(argv[2]) : 256;
        const int connections = argc > 3 ? std::stoi(argv[3]) : 100;
        return run(rounds, mib, connections);
    } catch (const std::exception& e) {
        std::cerr << "benchmark failed: " << e.what() << "\n";
        return 1;
    }
}
