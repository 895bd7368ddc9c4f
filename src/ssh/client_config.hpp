#pragma once

// What a client session is opened with: identification, algorithm
// preferences (first preferred), rekey limits, keepalive and channel sizes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace holvex::ssh {

struct AlgorithmPreferences {
    std::vector<std::string> kex{"curve25519-sha256", "curve25519-sha256@libssh.org", "diffie-hellman-group14-sha256"};
    std::vector<std::string> host_key{"ssh-ed25519", "rsa-sha2-512", "rsa-sha2-256"};
    std::vector<std::string> cipher{"chacha20-poly1305@openssh.com", "aes256-gcm@openssh.com", "aes256-ctr",
                                    "aes192-ctr", "aes128-ctr"};
    std::vector<std::string> mac{"hmac-sha2-512-etm@openssh.com",
                                 "hmac-sha2-256-etm@openssh.com",
                                 "hmac-sha2-512",
                                 "hmac-sha2-256",
                                 "hmac-sha1-etm@openssh.com",
                                 "hmac-sha1"};
    std::vector<std::string> compression{"none", "zlib", "zlib@openssh.com"};
};

struct ClientConfig {
    // Sent followed by CR LF.
    std::string identification = "SSH-2.0-holvex";
    std::uint64_t rekey_after_bytes_sent = 1ull << 30;
    std::uint64_t rekey_after_bytes_received = 1ull << 30;
    std::chrono::seconds rekey_after_time{3600};
    std::chrono::seconds keepalive_interval{30};
    // Unanswered keepalives in a row after which the session is closed.
    std::uint32_t keepalive_max = 3;
    // Output waiting to be written when a reply to the server is due, past
    // which the session ends: far above what writers queue before they wait
    // for room (256 KiB and a chunk), so only replies the server does not read
    // pile up to it.
    std::size_t reply_queue_limit = 1024 * 1024;
    std::uint32_t window_size = 2 * 1024 * 1024;
    std::uint32_t maximum_packet_size = 32768;
    AlgorithmPreferences preferred{};
    // Shown every message from the server as it is read, before it is acted
    // on (a tool that records what real servers send); none by default.
    std::function<void(std::span<const std::uint8_t> payload)> on_received{};
};

}  // namespace holvex::ssh
