// Bulk throughput and client CPU per GiB through one direct-tcpip channel to
// a loopback sink: the forwards' relay carrying a local TCP connection over
// our channel, against OpenSSH's `ssh -L` through the same sshd, per cipher,
// in alternating runs; each figure is the median run with the lowest and the
// highest, and the same for the ratio of each run's pair. Beside them, the
// share of a core the serving sshd used, which bounds the throughput of both.
//
//   holvex_ssh_forward_bench [MiB per run, default 256] [runs, default 5] [cipher label part]

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "forward/relay.hpp"
#include "process_cpu.hpp"
#include "rounds.hpp"
#include "ssh/session.hpp"
#include "support/async_run.hpp"
#include "support/ssh_test_key.hpp"
#include "support/sshd_server.hpp"

namespace asio = boost::asio;
using namespace holvex;
using namespace holvex::ssh;
using Clock = std::chrono::steady_clock;

namespace {

// One cipher and MAC pair to test: `label` names it in the printed figures and is what the third
// argument is matched against as a substring, while `cipher` and `mac` go unchanged to both
// clients.
struct Suite {
    const char* label;
    const char* cipher;
    const char* mac;
};

const Suite suites[] = {
    {"chacha20-poly1305", "chacha20-poly1305@openssh.com", "hmac-sha2-256-etm@openssh.com"},
    {"aes256-gcm", "aes256-gcm@openssh.com", "hmac-sha2-256-etm@openssh.com"},
    {"aes256-ctr+hmac-sha2-256-etm", "aes256-ctr", "hmac-sha2-256-etm@openssh.com"},
};

// One run of one client: `seconds` is wall time from starting the generator to the sink's exit,
// and `cpu_seconds` is the client's CPU over that span (this whole process for ours, the ssh
// process for OpenSSH).
struct Measure {
    double seconds = 0;
    double cpu_seconds = 0;
    double sshd_cpu_seconds = 0;  // of the sshd processes serving the session
};

// A listening socket on a kernel-chosen loopback port.
int listen_loopback(std::uint16_t& port) {
    // The zeroed address leaves port 0, so bind lets the kernel pick a free port, which
    // getsockname then reads back into `port`.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

// A child that accepts one connection and reads it to the end; exits 0 when
// exactly `expected` bytes came.
pid_t start_sink(int listen_fd, std::uint64_t expected) {
    // The child inherits `listen_fd` and takes the one connection on it; callers close their own
    // copy afterwards. An `expected` of 0 fits a connection that closes without sending anything.
    pid_t pid = ::fork();
    if (pid == 0) {
        int fd = ::accept(listen_fd, nullptr, nullptr);
        std::vector<char> buf(256 * 1024);
        std::uint64_t total = 0;
        // Reads until end of stream (0) or an error (-1); either ends the count.
        for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) total += static_cast<std::uint64_t>(n);
        ::_exit(total == expected ? 0 : 1);
    }
    return pid;
}

// A child that connects to `port` and writes `size` bytes.
pid_t start_generator(std::uint16_t port, std::uint64_t size) {
    pid_t pid = ::fork();
    if (pid == 0) {
        int fd = -1;
        // Up to 500 tries 10 ms apart, about 5 s, in case the listener is not yet accepting. Exit
        // code 2 means it never connected, 3 that a write failed.
        for (int i = 0; i < 500; ++i) {
            fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(port);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
            ::close(fd);
            fd = -1;
            ::usleep(10000);
        }
        if (fd < 0) ::_exit(2);
        std::vector<char> buf(256 * 1024, 'x');
        // A write may take fewer bytes than asked, so the loop subtracts what it took. For
        // example, 256 MiB goes out in at least 1024 writes of 256 KiB.
        for (std::uint64_t left = size; left > 0;) {
            auto n = ::write(fd, buf.data(), std::min<std::uint64_t>(left, buf.size()));
            if (n <= 0) ::_exit(3);
            left -= static_cast<std::uint64_t>(n);
        }
        ::close(fd);
        ::_exit(0);
    }
    return pid;
}

bool wait_ok(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // True only for a normal exit with code 0: a sink short of bytes (1), a failed generator (2 or
    // 3) or death by a signal all count as failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double self_cpu() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    // Sums user and system time of this process alone; the forked sink and generator are not
    // counted. Example: 1 s 400000 µs user plus 0 s 700000 µs system gives 1 + 0 + 1.1 = 2.1 s.
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

asio::awaitable<core::Result<Session>> login(std::uint16_t port, std::shared_ptr<ClientConfig> config,
                                             const test::TestKey& key) {
    asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
    co_await socket.async_connect({asio::ip::make_address("127.0.0.1"), port}, asio::use_awaitable);
    // Any host key is accepted, since the server is the bench's own sshd.
    HostKeyCheck accept = [](const HostKey&) -> asio::awaitable<core::Status> { co_return core::Status{}; };
    auto connected = co_await Session::connect(
        std::make_unique<core::TcpStream>(std::move(socket), core::Acknowledge::at_once), config, accept);
    if (!connected) co_return std::unexpected(std::move(connected).error().error);
    Session session = std::move(*connected);
    HOLVEX_CO_TRY(auto auth,
                  co_await session.authenticate_publickey("root", "ssh-ed25519", key.public_blob(), key.signer()));
    // A publickey answer other than success becomes an error, so callers only ever get an
    // authenticated session.
    if (auth.outcome != AuthOutcome::success) co_return core::fail("authentication failed");
    co_return session;
}

// Takes the generator's one connection on `local`, then opens a direct-tcpip channel to the sink
// port and relays between them until both ends finish.
asio::awaitable<core::Status> forward_once(Session& session, asio::ip::tcp::acceptor& local, std::uint16_t sink_port) {
    auto socket = co_await local.async_accept(asio::use_awaitable);
    HOLVEX_CO_TRY(auto channel, co_await session.open_direct_tcpip("127.0.0.1", sink_port, "127.0.0.1", 1));
    core::TcpStream client(std::move(socket));
    // The sink has everything once the server ends the channel.
    co_return co_await holvex_desktop::forward::relay(client, channel);
}

// Runs `op` on `strand`, as the application runs a forward on its task's strand.
template <class T>
asio::awaitable<T> on_strand(asio::strand<asio::any_io_executor> strand, asio::awaitable<T> op) {
    co_return co_await asio::co_spawn(strand, std::move(op), asio::use_awaitable);
}

// Each run builds a fresh io_context, config and session, so no state carries over from one run to
// the next.
core::Result<Measure> ours(const test::SshdServer& sshd, const test::TestKey& key, const Suite& suite,
                           std::uint64_t size) {
    asio::io_context io;
    auto config = std::make_shared<ClientConfig>();
    config->preferred.cipher = {suite.cipher};
    config->preferred.mac = {suite.mac};
    const asio::strand<asio::any_io_executor> strand(io.get_executor());
    const auto before = sshd.connection_pids();
    auto session = test::run_async(io, on_strand(strand, login(sshd.port(), config, key)));
    if (!session) return core::fail(session.error());
    // Comparing sshd's connection processes before and after login picks out the ones serving this
    // session, whose CPU is then measured.
    const auto serving = bench::added(before, sshd.connection_pids());
    // Without this check a fallback algorithm could be measured under the wrong label.
    if (session->algorithms().cipher_c2s != suite.cipher) return core::fail("cipher not negotiated");

    std::uint16_t sink_port = 0;
    int sink_fd = listen_loopback(sink_port);
    pid_t sink = start_sink(sink_fd, size);
    ::close(sink_fd);
    // Port 0 again: the generator learns the chosen port from local_endpoint.
    asio::ip::tcp::acceptor local(io, {asio::ip::make_address("127.0.0.1"), 0});

    const double cpu0 = self_cpu(), sshd_cpu0 = bench::cpu_seconds(serving);
    const auto t0 = Clock::now();
    pid_t generator = start_generator(local.local_endpoint().port(), size);
    auto status =
        test::run_async(io, on_strand(strand, forward_once(*session, local, sink_port)), std::chrono::seconds(600));
    const bool sink_ok = wait_ok(sink);
    const auto t1 = Clock::now();
    const double cpu1 = self_cpu(), sshd_cpu1 = bench::cpu_seconds(serving);
    wait_ok(generator);
    if (!status) return core::fail(status.error());
    if (!sink_ok) return core::fail("the sink did not receive every byte");
    return Measure{std::chrono::duration<double>(t1 - t0).count(), cpu1 - cpu0, sshd_cpu1 - sshd_cpu0};
}

core::Result<Measure> openssh(const test::SshdServer& sshd, const std::string& key_file, const Suite& suite,
                              std::uint64_t size) {
    std::uint16_t sink_port = 0, local_port = 0;
    int sink_fd = listen_loopback(sink_port);
    // Binding and closing a probe listener finds a free port number for ssh -L to listen on.
    int probe = listen_loopback(local_port);
    ::close(probe);
    const auto before = sshd.connection_pids();
    pid_t ssh = ::fork();
    if (ssh == 0) {
        // ssh's stdin, stdout and stderr go to /dev/null.
        int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(null_fd, 0);
        ::dup2(null_fd, 1);
        ::dup2(null_fd, 2);
        auto forward = fmt::format("{}:127.0.0.1:{}", local_port, sink_port);
        auto port = std::to_string(sshd.port());
        auto ciphers = fmt::format("Ciphers={}", suite.cipher);
        auto macs = fmt::format("MACs={}", suite.mac);
        ::execl("/usr/bin/ssh", "ssh", "-N", "-T", "-L", forward.c_str(), "-p", port.c_str(), "-i", key_file.c_str(),
                "-o", ciphers.c_str(), "-o", macs.c_str(), "-o", "Compression=no", "-o", "BatchMode=yes", "-o",
                "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "ExitOnForwardFailure=yes",
                "root@127.0.0.1", nullptr);
        ::_exit(127);
    }
    // Wait until the forward listens.
    bool listening = false;
    // Polls for about 5 s. ExitOnForwardFailure makes ssh quit if it cannot bind the port, and
    // then this loop runs out.
    for (int i = 0; i < 500 && !listening; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(local_port);
        listening = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (!listening) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!listening) {
        ::kill(ssh, SIGTERM);
        ::waitpid(ssh, nullptr, 0);
        ::close(sink_fd);
        return core::fail("ssh -L did not start");
    }
    // The probe connection above reached the sink listener through the forward: take it first.
    pid_t probe_sink = start_sink(sink_fd, 0);
    // The probe sink expects 0 bytes: it takes the connection that ssh opened for the successful
    // probe, so the real sink gets the generator's connection.
    wait_ok(probe_sink);
    pid_t sink = start_sink(sink_fd, size);
    ::close(sink_fd);
    // Taken once the forward listens, when ssh's session is already up, so the new processes are
    // the ones serving it.
    const auto serving = bench::added(before, sshd.connection_pids());
    // Only the ssh process's own CPU is counted, read from /proc because it is a separate process.
    const double cpu0 = bench::cpu_seconds(ssh), sshd_cpu0 = bench::cpu_seconds(serving);
    const auto t0 = Clock::now();
    pid_t generator = start_generator(local_port, size);
    const bool sink_ok = wait_ok(sink);
    const auto t1 = Clock::now();
    const double cpu1 = bench::cpu_seconds(ssh), sshd_cpu1 = bench::cpu_seconds(serving);
    wait_ok(generator);
    ::kill(ssh, SIGTERM);
    ::waitpid(ssh, nullptr, 0);
    if (!sink_ok) return core::fail("the sink did not receive every byte through ssh -L");
    return Measure{std::chrono::duration<double>(t1 - t0).count(), cpu1 - cpu0, sshd_cpu1 - sshd_cpu0};
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t mib = argc > 1 ? std::stoull(argv[1]) : 256;
    const int runs = argc > 2 ? std::stoi(argv[2]) : 5;
    const std::string only = argc > 3 ? argv[3] : "";
    // For example, the default 256 gives 268435456 bytes per run.
    const std::uint64_t size = mib * 1024 * 1024;
    auto sshd = test::SshdServer::start({.host_key_type = "ed25519"});
    if (!sshd) {
        std::fprintf(stderr, "%s\n", sshd.error().display().c_str());
        return 1;
    }
    test::TestKey key;
    (*sshd)->authorize(key.authorized_keys_line());
    const auto key_file = ((*sshd)->dir() / "client_key").string();
    if (test::run_command({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key_file},
                          (*sshd)->dir() / "keygen.log") != 0)
        return 1;
    std::ifstream pub(key_file + ".pub");
    std::string pub_line;
    std::getline(pub, pub_line);
    (*sshd)->authorize(pub_line);

    // 256 MiB gives 0.25, so CPU per GiB is four times a run's CPU seconds.
    const double gib = static_cast<double>(size) / (1024.0 * 1024 * 1024);
    std::printf("our channel against ssh -L, %d runs of %llu MiB, median [lowest-highest]:\n", runs,
                static_cast<unsigned long long>(mib));
    int failures = 0;
    for (auto& suite : suites) {
        // A substring match: "aes256" selects two suites.
        if (!only.empty() && std::string(suite.label).find(only) == std::string::npos) continue;
        bench::Figure rate{std::string(suite.label) + " throughput", "MiB/s", 0};
        bench::Figure cpu{std::string(suite.label) + " client CPU per GiB", "s", 2};
        // sshd runs on one core: at about one second of CPU per second it bounds both sides.
        bench::Figure sshd_cpu{"  its sshd's CPU per second", "s", 2};
        // Each run measures ours and then ssh -L back to back, so load changes during a run weigh
        // on both sides.
        for (int run = 0; run < runs; ++run) {
            auto x = ours(**sshd, key, suite, size);
            auto y = openssh(**sshd, key_file, suite, size);
            // A failure on either side stops this suite's runs and is counted once.
            if (!x || !y) {
                std::printf("%s failed: %s\n", suite.label, (!x ? x.error() : y.error()).display().c_str());
                ++failures;
                break;
            }
            // For example, 256 MiB in 0.8 s gives 320 MiB/s.
            rate.ours.push_back(static_cast<double>(mib) / x->seconds);
            rate.peer.push_back(static_cast<double>(mib) / y->seconds);
            cpu.ours.push_back(x->cpu_seconds / gib);
            cpu.peer.push_back(y->cpu_seconds / gib);
            // sshd CPU per second of wall time: 0.72 s over a 0.8 s run gives 0.9, close to the
            // one-core bound.
            sshd_cpu.ours.push_back(x->sshd_cpu_seconds / x->seconds);
            sshd_cpu.peer.push_back(y->sshd_cpu_seconds / y->seconds);
        }
        // A suite with a failed run has fewer values than `runs` and is not printed.
        if (rate.ours.size() != static_cast<std::size_t>(runs)) continue;
        // The goals apply to the ratio ours / ssh -L: at least 1.2 times the throughput, at most
        // 0.8 times the CPU per GiB.
        bench::print(rate, "ssh -L", ">= 1.2");
        bench::print(cpu, "ssh -L", "<= 0.8");
        bench::print(sshd_cpu, "ssh -L", "");
    }
    // Exits 1 when any suite had a failed run.
    return failures == 0 ? 0 : 1;
}
