// The SSH forward task against OpenSSH's `ssh -L` through the same sshd, in
// the same run, each forwarder in a process of its own:
//   (a) throughput of one forwarded connection,
//   (b) aggregate throughput of 100 concurrent connections,
//   (c) set-up latency, local connect to the first echoed byte, over 1,000
//       connections (median and 99th percentile),
// the first three in alternating rounds (throughputs are the median round),
//   (d) peak memory (VmHWM) of a fresh forwarder process holding 100 active
//       connections.
// Printed as ours / OpenSSH ratios.
//
//   holvex_port_forward_bench [MiB per round for (a), default 256] [MiB per connection and round for (b), default 4]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <thread>

#include <fmt/format.h>

#include "forward/ssh/forward_task.hpp"
#include "forward_ssh/forward_ssh_fixture.hpp"
#include "support/local_client.hpp"
#include "support/subprocess.hpp"

namespace asio = boost::asio;
using namespace holvex::test;
using namespace holvex::test::forward_ssh;
using Clock = std::chrono::steady_clock;
using holvex_desktop::forward::ssh::SshForward;
using holvex_desktop::forward::ssh::SshForwardItem;

namespace {

constexpr int concurrent = 100;
constexpr int latency_connections = 1000;

// The forward task alone in this process, until it is killed: prints READY once active.
int serve(std::uint16_t sshd_port, std::uint16_t local_port, std::uint16_t remote_port) {
    holvex::core::Runtime rt;
    auto app = std::make_shared<holvex::platform::App>();
    auto channel = holvex_desktop::forward::make_forward_status_channel();
    SshForwardItem item{"bench", "bench", "c", {SshForward{local_port, std::nullopt, remote_port, std::nullopt}}};
    auto connection = chain({agent_hop("127.0.0.1", sshd_port, "root")});
    auto task = holvex::core::spawn(rt, holvex_desktop::forward::ssh::connection::forward_accept_loop(
                                            app, item, connection, std::move(channel.sender)));
    auto first = rt.block_on(channel.receiver.recv());
    if (!first || !std::holds_alternative<holvex_desktop::forward::ForwardStatusActive>(first->status)) {
        std::cerr << "forward failed: "
                  << (first ? std::get<holvex_desktop::forward::ForwardError>(first->status).display() : "ended")
                  << "\n";
        return 1;
    }
    std::cout << "READY" << std::endl;
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// Sends `bytes`, half-closes, and waits for the sink's one-byte receipt.
bool push_through(std::uint16_t port, std::size_t bytes) {
    LocalClient client(port);
    if (!client.connected()) return false;
    static const std::string block(256 * 1024, 'x');
    try {
        for (std::size_t left = bytes; left > 0;) {
            const std::size_t n = std::min(left, block.size());
            client.send(std::string_view(block).substr(0, n));
            left -= n;
        }
    } catch (const std::runtime_error&) {
        return false;
    }
    client.shutdown_send();
    const auto receipt = client.read_to_end(std::chrono::minutes(10));
    return receipt && receipt->size() == 1;
}

// Reads to the end of stream, then answers with one byte.
asio::awaitable<void> sink(tcp::socket socket) {
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        boost::system::error_code ec;
        co_await socket.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
    }
    boost::system::error_code ec;
    co_await asio::async_write(socket, asio::buffer("k", 1), asio::redirect_error(asio::use_awaitable, ec));
}

long peak_memory_kib(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/status", pid));
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    return -1;
}

bool wait_until_listening(std::uint16_t port) {
    for (int i = 0; i < 1000; ++i) {
        if (LocalClient(port).connected()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A forwarder process: ours (this program in serve mode) or ssh -L.
struct Forwarder {
    std::string name;
    std::uint16_t port;
    std::unique_ptr<Subprocess> process;
};

struct Setup {
    AgentSshd server;
    std::filesystem::path key = server.agent.dir() / "ed25519";
};

Forwarder start_ours(const Setup& setup, std::uint16_t remote_port) {
    const auto port = free_port();
    auto process = std::make_unique<Subprocess>(
        std::vector<std::string>{"/proc/self/exe", "serve", std::to_string(setup.server.sshd->port()),
                                 std::to_string(port), std::to_string(remote_port)},
        capturing_stdout());
    auto line = process->read_line(std::chrono::seconds(30));
    if (!line || *line != "READY") throw std::runtime_error("our forward did not start");
    return {"holvex", port, std::move(process)};
}

Forwarder start_openssh(const Setup& setup, std::uint16_t remote_port) {
    const auto port = free_port();
    auto process = std::make_unique<Subprocess>(std::vector<std::string>{
        "/usr/bin/ssh", "-N", "-F", "/dev/null", "-i", setup.key.string(), "-o", "IdentitiesOnly=yes", "-o",
        "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o",
        "ExitOnForwardFailure=yes", "-p", std::to_string(setup.server.sshd->port()), "-L",
        fmt::format("127.0.0.1:{}:127.0.0.1:{}", port, remote_port), "root@127.0.0.1"});
    if (!wait_until_listening(port)) throw std::runtime_error("ssh -L did not start");
    return {"ssh -L", port, std::move(process)};
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// (a) MiB/s through one connection.
double single_throughput(const Forwarder& f, std::size_t mib) {
    const auto start = Clock::now();
    if (!push_through(f.port, mib << 20)) throw std::runtime_error(f.name + ": transfer failed");
    return static_cast<double>(mib) / seconds_since(start);
}

// (b) MiB/s over 100 concurrent connections.
double aggregate_throughput(const Forwarder& f, std::size_t mib_each) {
    std::atomic<int> failures{0};
    std::vector<std::thread> clients;
    const auto start = Clock::now();
    for (int i = 0; i < concurrent; ++i)
        clients.emplace_back([&] {
            if (!push_through(f.port, mib_each << 20)) failures.fetch_add(1);
        });
    for (auto& c : clients) c.join();
    const double elapsed = seconds_since(start);
    if (failures.load() > 0) throw std::runtime_error(f.name + ": concurrent transfers failed");
    return static_cast<double>(mib_each * concurrent) / elapsed;
}

struct Latency {
    double median_ms;
    double p99_ms;
};

// (c) connect to first echoed byte, one connection after another; adds `count` samples.
void measure_setup(const Forwarder& f, int count, std::vector<double>& samples) {
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        LocalClient client(f.port);
        if (!client.connected()) throw std::runtime_error(f.name + ": connect failed");
        client.send("p");
        if (client.read(1) != "p") throw std::runtime_error(f.name + ": echo failed");
        samples.push_back(seconds_since(start) * 1000);
    }
}

Latency percentiles(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// (d) peak resident memory of the forwarder with 100 connections open, each
// having carried 64 KiB both ways.
long memory_with_active_connections(const Forwarder& f) {
    std::vector<LocalClient> clients;
    const std::string chunk(64 * 1024, 'm');
    for (int i = 0; i < concurrent; ++i) {
        LocalClient client(f.port);
        if (!client.connected()) throw std::runtime_error(f.name + ": connect failed");
        client.send(chunk);
        if (client.read(chunk.size()).size() != chunk.size()) throw std::runtime_error(f.name + ": echo failed");
        clients.push_back(std::move(client));
    }
    return peak_memory_kib(f.process->pid());
}

// The two forwarders are measured in alternating rounds, so that a change in
// the machine's load during the run weighs on both alike.
constexpr int rounds = 5;

struct Results {
    std::vector<double> single, aggregate, setup;
    long memory = 0;
};

void print(const char* name, const Results& r, const Latency& latency) {
    fmt::print("{:>7}: one connection {:.0f} MiB/s, 100 connections {:.0f} MiB/s, set-up median {:.3f} ms, "
               "p99 {:.3f} ms, peak memory {} KiB\n",
               name, median(r.single), median(r.aggregate), latency.median_ms, latency.p99_ms, r.memory);
}

int run(std::size_t single_mib, std::size_t each_mib) {
    TestHome home;
    Setup setup;
    holvex::core::Runtime rt;
    LoopbackServer sink_server(rt, sink);
    LoopbackServer echo_server(rt, echo);

    Results ours, openssh;
    const std::pair<Forwarder (*)(const Setup&, std::uint16_t), Results*> sides[] = {{start_ours, &ours},
                                                                                    {start_openssh, &openssh}};
    {
        std::vector<Forwarder> bulk, echoing;
        for (const auto& [start, results] : sides) {
            bulk.push_back(start(setup, sink_server.port()));
            echoing.push_back(start(setup, echo_server.port()));
        }
        for (int round = 0; round < rounds; ++round)
            for (std::size_t i = 0; i < 2; ++i) {
                Results& r = *sides[i].second;
                r.single.push_back(single_throughput(bulk[i], single_mib));
                r.aggregate.push_back(aggregate_throughput(bulk[i], each_mib));
                measure_setup(echoing[i], latency_connections / rounds, r.setup);
            }
    }
    // Fresh processes, so that the peak is the one of holding 100 connections.
    for (const auto& [start, results] : sides) {
        auto holding = start(setup, echo_server.port());
        results->memory = memory_with_active_connections(holding);
    }
    const Latency ours_latency = percentiles(ours.setup), openssh_latency = percentiles(openssh.setup);
    print("holvex", ours, ours_latency);
    print("ssh -L", openssh, openssh_latency);
    fmt::print("ratios (holvex / ssh -L): throughput one {:.2f} (goal >= 1), throughput 100 {:.2f} (goal >= 1), "
               "latency median {:.2f} (goal <= 1), latency p99 {:.2f} (goal <= 1), peak memory {:.2f} (goal <= 1)\n",
               median(ours.single) / median(openssh.single), median(ours.aggregate) / median(openssh.aggregate),
               ours_latency.median_ms / openssh_latency.median_ms, ours_latency.p99_ms / openssh_latency.p99_ms,
               static_cast<double>(ours.memory) / static_cast<double>(openssh.memory));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 5 && std::string(argv[1]) == "serve")
            return serve(static_cast<std::uint16_t>(std::stoi(argv[2])), static_cast<std::uint16_t>(std::stoi(argv[3])),
                         static_cast<std::uint16_t>(std::stoi(argv[4])));
        const std::size_t single_mib = argc > 1 ? std::stoul(argv[1]) : 256;
        const std::size_t each_mib = argc > 2 ? std::stoul(argv[2]) : 4;
        return run(single_mib, each_mib);
    } catch (const std::exception& e) {
        std::cerr << "benchmark failed: " << e.what() << "\n";
        return 1;
    }
}
