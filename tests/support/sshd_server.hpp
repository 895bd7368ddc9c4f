#pragma once

// An OpenSSH sshd started for one test: loopback only, a port the kernel
// chose, a generated host key, its own authorized_keys and its log captured.
// The server is stopped when the object is destroyed.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace holvex::test {

struct SshdOptions {
    // Empty means sshd's default for that setting.
    std::string kex_algorithms{};
    std::string ciphers{};
    std::string macs{};
    std::string host_key_algorithms{};
    std::string compression{};  // "yes", "no" or "delayed"
    std::string rekey_limit{};  // e.g. "64K" or "1M 10s"
    // "ed25519" or "rsa"; both are generated when empty.
    std::string host_key_type{};
    std::vector<std::string> extra_config{};
};

class SshdServer {
public:
    static core::Result<std::unique_ptr<SshdServer>> start(SshdOptions options = {});
    ~SshdServer();
    SshdServer(const SshdServer&) = delete;
    SshdServer& operator=(const SshdServer&) = delete;

    std::uint16_t port() const { return port_; }
    const std::filesystem::path& dir() const { return dir_; }
    // Everything sshd wrote to its log so far.
    std::string log() const;
    // Adds an OpenSSH public key line ("ssh-ed25519 AAAA... comment") for root.
    void authorize(const std::string& public_key_line) const;
    // The processes sshd started for its connections (its direct children).
    std::vector<pid_t> connection_pids() const;
    // The public host key lines, one per generated key.
    std::vector<std::string> host_public_keys() const;

private:
    SshdServer() = default;
    core::Status launch(const SshdOptions& options);

    std::filesystem::path dir_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
};

// Runs a command (argv, no shell) and returns its exit status; output goes to `log_file`.
int run_command(const std::vector<std::string>& argv, const std::filesystem::path& log_file);

}  // namespace holvex::test
