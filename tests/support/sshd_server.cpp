/*
 * Starts an OpenSSH sshd for a test from a fresh temporary folder that holds generated host keys,
 * a written sshd_config and an empty authorized_keys file. start() prepares the folder and config
 * once and then calls launch(). launch() picks a port, forks sshd with its output going to
 * sshd.log and watches that log until sshd reports it is listening; start tries launch up to five
 * times. The destructor stops the process and removes the folder unless HOLVEX_KEEP_SSHD is set,
 * and the other methods read state back from the folder or from /proc.
 */
#include "support/sshd_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/local_client.hpp"

namespace holvex::test {
namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

pid_t spawn(const std::vector<std::string>& argv, const fs::path& log_file) {
    pid_t pid = ::fork();
    if (pid == 0) {
        // In the child, stdout and stderr go to the log file opened for appending; if it cannot be
        // opened they stay as inherited.
        int fd = ::open(log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::close(fd);
        }
        // Stdin comes from /dev/null so the child never reads the test's input.
        int null_fd = ::open("/dev/null", O_RDONLY);
        if (null_fd >= 0) ::dup2(null_fd, 0);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    // The parent gets the child's pid, or -1 when fork fails.
    return pid;
}

}  // namespace

int run_command(const std::vector<std::string>& argv, const fs::path& log_file) {
    pid_t pid = spawn(argv, log_file);
    if (pid < 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A command ended by a signal gives -1, and one that could not be executed gives 127 from the
    // child's _exit.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

core::Result<std::unique_ptr<SshdServer>> SshdServer::start(SshdOptions options) {
    std::unique_ptr<SshdServer> server(new SshdServer());
    std::string templ = (fs::temp_directory_path() / "holvex-sshd-XXXXXX").string();
    // mkdtemp fills in the six X characters in place, so templ holds the created folder's path
    // afterwards.
    if (!::mkdtemp(templ.data())) return core::fail("cannot create a temporary folder for sshd");
    server->dir_ = templ;
    fs::create_directories("/run/sshd");  // sshd's privilege separation folder

    std::vector<std::string> types;
    // By default both an ed25519 and an rsa host key are generated, and each is listed as a
    // HostKey.
    if (options.host_key_type.empty())
        types = {"ed25519", "rsa"};
    else
        types = {options.host_key_type};
    for (auto& type : types) {
        auto key = server->dir_ / ("host_" + type);
        if (run_command({"/usr/bin/ssh-keygen", "-q", "-t", type, "-N", "", "-f", key.string()},
                        server->dir_ / "keygen.log") != 0)
            return core::fail("ssh-keygen failed: " + read_file(server->dir_ / "keygen.log"));
    }

    std::ofstream cfg(server->dir_ / "sshd_config");
    for (auto& type : types) cfg << "HostKey " << (server->dir_ / ("host_" + type)).string() << "\n";
    // ListenAddress keeps sshd on loopback, and PidFile none keeps it from writing a pid file.
    cfg << "ListenAddress 127.0.0.1\n"
        << "UsePAM no\n"
        << "StrictModes no\n"
        << "PidFile none\n"
        << "LogLevel DEBUG1\n"
        << "PermitRootLogin prohibit-password\n"
        << "PasswordAuthentication yes\n"
        << "KbdInteractiveAuthentication no\n"
        << "AllowTcpForwarding yes\n"
        << "AuthorizedKeysFile " << (server->dir_ / "authorized_keys").string() << "\n";
    if (!options.kex_algorithms.empty()) cfg << "KexAlgorithms " << options.kex_algorithms << "\n";
    if (!options.ciphers.empty()) cfg << "Ciphers " << options.ciphers << "\n";
    if (!options.macs.empty()) cfg << "MACs " << options.macs << "\n";
    if (!options.host_key_algorithms.empty()) cfg << "HostKeyAlgorithms " << options.host_key_algorithms << "\n";
    if (!options.compression.empty()) cfg << "Compression " << options.compression << "\n";
    if (!options.rekey_limit.empty()) cfg << "RekeyLimit " << options.rekey_limit << "\n";
    for (auto& line : options.extra_config) cfg << line << "\n";
    cfg.close();
    // Creates authorized_keys empty, so the file exists before any authorize() call appends to it.
    std::ofstream(server->dir_ / "authorized_keys").close();

    // The port is free when chosen but another process may take it before sshd
    // binds: try a few times.
    core::Status launched = core::fail("sshd did not start");
    for (int attempt = 0; attempt < 5; ++attempt) {
        launched = server->launch(options);
        // Each attempt picks a new port; after five failures the last attempt's error is returned.
        if (launched) return server;
    }
    return core::fail(launched.error());
}

core::Status SshdServer::launch(const SshdOptions&) {
    // The kernel picks a free loopback port; sshd binds it right after.
    port_ = free_port();
    auto log_file = dir_ / "sshd.log";
    // The old log is removed so a retry cannot find the previous attempt's listening line.
    fs::remove(log_file);
    pid_ = spawn(
        {"/usr/sbin/sshd", "-D", "-e", "-f", (dir_ / "sshd_config").string(), "-o", fmt::format("Port={}", port_)},
        log_file);
    using namespace std::chrono;
    auto deadline = steady_clock::now() + seconds(10);
    while (steady_clock::now() < deadline) {
        // Every 10 ms the log is scanned for sshd's listening message, and an early exit reaped
        // here fails with the log's contents.
        if (log().find("Server listening on 127.0.0.1 port") != std::string::npos) return {};
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return core::fail("sshd exited: " + log());
        }
        std::this_thread::sleep_for(milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // After ten seconds without that message the process is killed and reaped, and pid_ is reset
    // so the destructor does not signal it again.
    pid_ = -1;
    return core::fail("sshd did not start listening in time: " + log());
}

SshdServer::~SshdServer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        // After SIGTERM, up to 200 non-blocking waits 10 ms apart, about two seconds, come before
        // SIGKILL and a blocking wait.
        for (int i = 0; i < 200 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (::waitpid(pid_, &status, WNOHANG) == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
    }
    std::error_code ec;
    // remove_all takes an error_code so a failure to delete does not throw from the destructor.
    if (!dir_.empty() && !std::getenv("HOLVEX_KEEP_SSHD")) fs::remove_all(dir_, ec);
}

std::string SshdServer::log() const {
    return read_file(dir_ / "sshd.log");
}

void SshdServer::authorize(const std::string& public_key_line) const {
    // Lines are appended, so keys authorized earlier stay in the file.
    std::ofstream(dir_ / "authorized_keys", std::ios::app) << public_key_line << "\n";
}

std::vector<pid_t> SshdServer::connection_pids() const {
    std::vector<pid_t> pids;
    for (auto& entry : fs::directory_iterator("/proc")) {
        auto name = entry.path().filename().string();
        // Only all-digit entries under /proc are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // /proc/<pid>/stat: pid (comm) state ppid ...
        auto stat = read_file(entry.path() / "stat");
        // The command name in parentheses may itself contain spaces or ')', so the fields are read
        // after the last ')'.
        auto close_paren = stat.rfind(')');
        if (close_paren == std::string::npos) continue;
        std::istringstream rest(stat.substr(close_paren + 1));
        std::string state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        // Processes whose parent is sshd are collected; with pid_ at -1 nothing matches.
        if (ppid == pid_) pids.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return pids;
}

std::vector<std::string> SshdServer::host_public_keys() const {
    std::vector<std::string> keys;
    for (auto& entry : fs::directory_iterator(dir_)) {
        auto name = entry.path().filename().string();
        // Only host_*.pub files match, and trailing CR and LF are stripped from each; the order
        // follows directory iteration.
        if (name.starts_with("host_") && name.ends_with(".pub")) {
            auto text = read_file(entry.path());
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            keys.push_back(text);
        }
    }
    return keys;
}

}  // namespace holvex::test
