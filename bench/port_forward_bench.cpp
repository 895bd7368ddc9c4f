// The SSH forward task against OpenSSH's `ssh -L` through the same sshd, in
// the same run, each forwarder in a process of its own, measured in
// alternating rounds:
//   (a) throughput of one connection, from a client thread of this program
//       to a sink in it,
//   (b) the same from a separate client process writing 1 MiB blocks to a
//       separate sink process, as a user's program does, with the CPU time
//       per GiB of the forwarder and of the sshd process serving it,
//   (c) aggregate throughput of 100 concurrent connections,
//   (d) set-up latency, local connect to the first echoed byte: the median
//       and the 99th percentile of each round,
//   (e) peak memory (VmHWM) of a fresh forwarder process holding 100 active
//       connections.
// Every figure is the median round with the lowest and highest beside it,
// for both sides and for the ratio ours / OpenSSH of each round.
//
//   holvex_port_forward_bench [rounds, default 5] [MiB for (a) and (b), default 256]
//                             [MiB per connection for (c), default 4]

#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <thread>

#include "forward/ssh/forward_task.hpp"
#include "forward_ssh/forward_ssh_fixture.hpp"
#include "process_cpu.hpp"
#include "rounds.hpp"
#include "support/local_client.hpp"
#include "support/subprocess.hpp"

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using holvex::bench::Figure;
using holvex::test::LocalClient;
using holvex::test::Subprocess;

constexpr int concurrent = 100;
constexpr int latency_connections = 1000;
constexpr int memory_rounds = 3;
constexpr std::size_t client_block = 1 << 20;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The forward task alone in this process, until it is killed: prints READY once active.
int serve(std::uint16_t sshd_port, std::uint16_t local_port, std::uint16_t remote_port) {
    holvex::core::Runtime rt;
    auto app = std::make_shared<holvex::platform::App>();
    auto channel = holvex_desktop::forward::make_forward_status_channel();
    holvex_desktop::forward::ssh::SshForwardItem item{
        "bench", "bench", "c", {{local_port, std::nullopt, remote_port, std::nullopt}}};
    auto connection =
        holvex::test::forward_ssh::chain({holvex::test::forward_ssh::agent_hop("127.0.0.1", sshd_port, "root")});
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

// A user's program: writes `mib` blocks of 1 MiB, half-closes, waits for the
// sink's receipt and prints the seconds that took.
int client(std::uint16_t port, std::size_t mib) {
    const std::string block(client_block, 'c');
    const auto start = Clock::now();
    LocalClient connection(port);
    if (!connection.connected()) return 1;
    for (std::size_t i = 0; i < mib; ++i) connection.send(block);
    connection.shutdown_send();
    const auto receipt = connection.read_to_end(std::chrono::minutes(10));
    if (!receipt || receipt->size() != 1) return 1;
    std::cout << seconds_since(start) << std::endl;
    return 0;
}

// A program at the far end: prints its port, then reads each connection to
// its end and answers with one byte, one connection after the other.
int sink() {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 1;
    std::cout << "PORT " << ntohs(address.sin_port) << std::endl;
    std::vector<char> buffer(client_block);
    for (;;) {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) continue;
        while (::read(fd, buffer.data(), buffer.size()) > 0) {
        }
        (void)::write(fd, "k", 1);
        ::close(fd);
    }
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
asio::awaitable<void> sink_here(asio::ip::tcp::socket socket) {
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        auto [ec, n] = co_await socket.async_read_some(asio::buffer(buffer), holvex::core::use_tuple);
        if (ec) break;
    }
    co_await asio::async_write(socket, asio::buffer("k", 1), holvex::core::use_tuple);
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

// A forwarder process: ours (this program in serve mode) or ssh -L, and the
// sshd processes of its session.
struct Forwarder {
    std::string name;
    std::uint16_t port;
    std::unique_ptr<Subprocess> process;
    std::vector<pid_t> sshd;

    double cpu() const { return holvex::bench::cpu_seconds(process->pid()); }
    double sshd_cpu() const { return holvex::bench::cpu_seconds(sshd); }
};

// The forwarder `start` gives, with the sshd processes that came with it.
template <class Start>
Forwarder with_sshd(const holvex::test::SshdServer& sshd, Start start) {
    const auto before = sshd.connection_pids();
    Forwarder f = start();
    f.sshd = holvex::bench::added(before, sshd.connection_pids());
    return f;
}

struct Setup {
    holvex::test::forward_ssh::AgentSshd server;
    std::filesystem::path key = server.agent.dir() / "ed25519";
};

Forwarder start_ours(const Setup& setup, std::uint16_t remote_port) {
    const auto port = holvex::test::free_port();
    auto process = std::make_unique<Subprocess>(
        std::vector<std::string>{"/proc/self/exe", "serve", std::to_string(setup.server.sshd->port()),
                                 std::to_string(port), std::to_string(remote_port)},
        holvex::test::capturing_stdout());
    auto line = process->read_line(std::chrono::seconds(30));
    if (!line || *line != "READY") throw std::runtime_error("our forward did not start");
    return {"holvex", port, std::move(process), {}};
}

Forwarder start_openssh(const Setup& setup, std::uint16_t remote_port) {
    const auto port = holvex::test::free_port();
    auto process = std::make_unique<Subprocess>(
        std::vector<std::string>{"/usr/bin/ssh",
                                 "-N",
                                 "-F",
                                 "/dev/null",
                                 "-i",
                                 setup.key.string(),
                                 "-o",
                                 "IdentitiesOnly=yes",
                                 "-o",
                                 "BatchMode=yes",
                                 "-o",
                                 "StrictHostKeyChecking=no",
                                 "-o",
                                 "UserKnownHostsFile=/dev/null",
                                 "-o",
                                 "ExitOnForwardFailure=yes",
                                 "-p",
                                 std::to_string(setup.server.sshd->port()),
                                 "-L",
                                 fmt::format("127.0.0.1:{}:127.0.0.1:{}", port, remote_port),
                                 "root@127.0.0.1"});
    if (!wait_until_listening(port)) throw std::runtime_error("ssh -L did not start");
    // The probe above went through to the far end as a connection of its own.
    return {"ssh -L", port, std::move(process), {}};
}

// (a) MiB/s through one connection from this program.
double single_throughput(const Forwarder& f, std::size_t mib) {
    const auto start = Clock::now();
    if (!push_through(f.port, mib << 20)) throw std::runtime_error(f.name + ": transfer failed");
    return static_cast<double>(mib) / seconds_since(start);
}

// (b) MiB/s through one connection from a client process, and the CPU
// seconds per GiB of the forwarder and of its sshd.
struct ProcessTransfer {
    double rate, cpu_per_gib, sshd_cpu_per_gib;
};

ProcessTransfer process_throughput(const Forwarder& f, std::size_t mib) {
    const double cpu = f.cpu(), sshd_cpu = f.sshd_cpu();
    Subprocess process({"/proc/self/exe", "client", std::to_string(f.port), std::to_string(mib)},
                       holvex::test::capturing_stdout());
    const auto seconds = process.read_line(std::chrono::minutes(10));
    if (!seconds) throw std::runtime_error(f.name + ": the client process failed");
    const double gib = static_cast<double>(mib) / 1024;
    return {static_cast<double>(mib) / std::stod(*seconds), (f.cpu() - cpu) / gib, (f.sshd_cpu() - sshd_cpu) / gib};
}

// (c) MiB/s over 100 concurrent connections.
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

// (d) connect to first echoed byte, one connection after another: the median
// and the 99th percentile in milliseconds.
std::pair<double, double> setup_latency(const Forwarder& f, int count) {
    std::vector<double> samples;
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        LocalClient client(f.port);
        if (!client.connected()) throw std::runtime_error(f.name + ": connect failed");
        client.send("p");
        if (client.read(1) != "p") throw std::runtime_error(f.name + ": echo failed");
        samples.push_back(seconds_since(start) * 1000);
    }
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

// (e) peak resident memory of the forwarder with 100 connections open, each
// having carried 64 KiB both ways.
double memory_with_active_connections(const Forwarder& f) {
    std::vector<LocalClient> clients;
    const std::string chunk(64 * 1024, 'm');
    for (int i = 0; i < concurrent; ++i) {
        LocalClient client(f.port);
        if (!client.connected()) throw std::runtime_error(f.name + ": connect failed");
        client.send(chunk);
        if (client.read(chunk.size()).size() != chunk.size()) throw std::runtime_error(f.name + ": echo failed");
        clients.push_back(std::move(client));
    }
    return static_cast<double>(peak_memory_kib(f.process->pid()));
}

int run(int rounds, std::size_t single_mib, std::size_t each_mib) {
    holvex::test::forward_ssh::TestHome home;
    Setup setup;
    holvex::core::Runtime rt;
    holvex::test::forward_ssh::LoopbackServer sink_server(rt, sink_here);
    holvex::test::forward_ssh::LoopbackServer echo_server(rt, holvex::test::forward_ssh::echo);
    Subprocess sink_process({"/proc/self/exe", "sink"}, holvex::test::capturing_stdout());
    const auto sink_line = sink_process.read_line(std::chrono::seconds(10));
    if (!sink_line || !sink_line->starts_with("PORT ")) throw std::runtime_error("the sink process did not start");
    const auto sink_port = static_cast<std::uint16_t>(std::stoi(sink_line->substr(5)));

    Figure single{"one connection", "MiB/s", 0}, separate{"one connection, client and sink processes", "MiB/s", 0},
        separate_cpu{"  forwarder CPU per GiB", "s", 2}, separate_sshd_cpu{"  its sshd's CPU per GiB", "s", 2},
        aggregate{"100 connections", "MiB/s", 0}, latency_median{"set-up latency median", "ms", 3},
        latency_p99{"set-up latency p99", "ms", 3}, memory{"peak memory, 100 active connections", "KiB", 0};
    using Start = Forwarder (*)(const Setup&, std::uint16_t);
    const Start starts[] = {start_ours, start_openssh};
    {
        std::vector<Forwarder> bulk, separate_bulk, echoing;
        for (Start start : starts) {
            bulk.push_back(start(setup, sink_server.port()));
            separate_bulk.push_back(with_sshd(*setup.server.sshd, [&] { return start(setup, sink_port); }));
            echoing.push_back(start(setup, echo_server.port()));
        }
        for (int round = 0; round < rounds; ++round)
            for (std::size_t side = 0; side < 2; ++side) {
                auto pick = [side](Figure& f) -> std::vector<double>& { return side == 0 ? f.ours : f.peer; };
                pick(single).push_back(single_throughput(bulk[side], single_mib));
                const auto transfer = process_throughput(separate_bulk[side], single_mib);
                pick(separate).push_back(transfer.rate);
                pick(separate_cpu).push_back(transfer.cpu_per_gib);
                pick(separate_sshd_cpu).push_back(transfer.sshd_cpu_per_gib);
                pick(aggregate).push_back(aggregate_throughput(bulk[side], each_mib));
                const auto [median, p99] = setup_latency(echoing[side], latency_connections / rounds);
                pick(latency_median).push_back(median);
                pick(latency_p99).push_back(p99);
            }
    }
    // Fresh processes, so that the peak is the one of holding 100 connections.
    for (int round = 0; round < memory_rounds; ++round) {
        memory.ours.push_back(memory_with_active_connections(start_ours(setup, echo_server.port())));
        memory.peer.push_back(memory_with_active_connections(start_openssh(setup, echo_server.port())));
    }
    fmt::print("holvex SSH forward against ssh -L, {} rounds, median [lowest-highest]:\n", rounds);
    holvex::bench::print(single, "ssh -L", ">= 1.2");
    holvex::bench::print(separate, "ssh -L", ">= 1.2");
    holvex::bench::print(separate_cpu, "ssh -L", "");
    holvex::bench::print(separate_sshd_cpu, "ssh -L", "");
    holvex::bench::print(aggregate, "ssh -L", ">= 1.2");
    holvex::bench::print(latency_median, "ssh -L", "<= 1.0");
    holvex::bench::print(latency_p99, "ssh -L", "<= 1.0");
    holvex::bench::print(memory, "ssh -L", "<= 1.0");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::string mode = argc > 1 ? argv[1] : "";
        if (argc == 5 && mode == "serve")
            return serve(static_cast<std::uint16_t>(std::stoi(argv[2])), static_cast<std::uint16_t>(std::stoi(argv[3])),
                         static_cast<std::uint16_t>(std::stoi(argv[4])));
        if (argc == 4 && mode == "client")
            return client(static_cast<std::uint16_t>(std::stoi(argv[2])), std::stoul(argv[3]));
        if (argc == 2 && mode == "sink") return sink();
        const int rounds = argc > 1 ? std::stoi(argv[1]) : 5;
        const std::size_t single_mib = argc > 2 ? std::stoul(argv[2]) : 256;
        const std::size_t each_mib = argc > 3 ? std::stoul(argv[3]) : 4;
        return run(rounds, single_mib, each_mib);
    } catch (const std::exception& e) {
        std::cerr << "benchmark failed: " << e.what() << "\n";
        return 1;
    }
}
