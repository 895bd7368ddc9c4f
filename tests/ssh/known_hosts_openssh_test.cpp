// Our known-hosts verdicts against OpenSSH's own client: the same file, the
// same server key, strict checking on, and ssh's answer compared with ours.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include "core/base64.hpp"
#include "ssh/known_hosts.hpp"
#include "support/asyncssh_server_fixture.hpp"
#include "support/ssh_agent_fixture.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

using namespace holvex;
using namespace holvex::ssh;
using namespace holvex::test;

namespace {

// ssh names the record that conflicts: "Offending ED25519 key" for a changed
// key of the same type, another type's name when only other types are known.
HostKeyStatus openssh_verdict(const std::filesystem::path& known_hosts, const AsyncsshServer& server) {
    const std::string key_type_name = "ED25519 key";
    ProcessOptions options;
    options.merge_stderr = true;
    options.extra_env = {"SSH_AUTH_SOCK="};
    auto result =
        run_process({"ssh", "-F", "/dev/null", "-p", std::to_string(server.port()), "-o", "StrictHostKeyChecking=yes",
                     "-o", "UserKnownHostsFile=" + known_hosts.string(), "-o", "GlobalKnownHostsFile=/dev/null", "-o",
                     "BatchMode=yes", "-o", "ConnectTimeout=10", "-W", "127.0.0.1:1", "tester@127.0.0.1"},
                    {}, options, std::chrono::seconds(20));
    const auto& out = result.output;
    if (out.find("REVOKED HOST KEY") != std::string::npos) return HostKeyStatus::revoked;
    if (out.find("REMOTE HOST IDENTIFICATION HAS CHANGED") != std::string::npos) {
        return out.find("Offending " + key_type_name) != std::string::npos ? HostKeyStatus::mismatch
                                                                           : HostKeyStatus::other_type;
    }
    if (out.find("host key is known") != std::string::npos) return HostKeyStatus::unknown;
    // Past the host key: BatchMode stops at the password.
    EXPECT_NE(out.find("Permission denied"), std::string::npos) << out;
    return HostKeyStatus::match;
}

TEST(KnownHostsAgainstOpenSsh, SameVerdictAsTheOpenSshClient) {
    AsyncsshServer server;
    TempDir dir("holvex-known-hosts-openssh");
    const auto other = generate_ssh_key(dir.path(), "other", "ed25519");
    const auto rsa = generate_ssh_key(dir.path(), "rsa", "rsa", 2048);
    const auto other_key = other.public_line.substr(0, other.public_line.rfind(' '));
    const auto rsa_key = rsa.public_line.substr(0, rsa.public_line.rfind(' '));
    const auto server_key = server.host_key();
    const auto name = known_hosts_name("127.0.0.1", server.port());
    const auto wild = fmt::format("[127.0.0.*]:{}", server.port());

    struct Case {
        std::string label;
        std::string text;
        bool hash;
    };
    const std::vector<Case> cases = {
        {"plain", name + " " + server_key + "\n", false},
        {"hashed", name + " " + server_key + "\n", true},
        {"wildcard", wild + " " + server_key + "\n", false},
        {"negated", wild + ",!" + name + " " + server_key + "\n", false},
        {"other port", "[127.0.0.1]:1 " + server_key + "\n", false},

        {"changed", name + " " + other_key + "\n", false},
        {"changed, hashed", name + " " + other_key + "\n", true},
        {"changed and current", name + " " + other_key + "\n" + name + " " + server_key + "\n", false},
        {"other type only", name + " " + rsa_key + "\n", false},
        {"revoked", "@revoked " + name + " " + server_key + "\n" + name + " " + server_key + "\n", false},
        {"revoked for another host", "@revoked other.example " + server_key + "\n", false},
        {"revoked other key only", "@revoked " + name + " " + rsa_key + "\n", false},
        {"no port, other key", "127.0.0.1 " + other_key + "\n", false},
        {"cert authority", "@cert-authority " + name + " " + server_key + "\n", false},
        {"cert authority of another key", "@cert-authority " + name + " " + other_key + "\n", false},
        {"empty", "", false},
    };
    const auto server_blob = *core::base64_decode(server_key.substr(server_key.find(' ') + 1));
    for (const auto& c : cases) {
        const auto file = dir / "known_hosts";
        std::filesystem::remove(file);
        std::ofstream(file) << c.text;
        if (c.hash) {
            ASSERT_EQ(run_process({"ssh-keygen", "-H", "-f", file.string()}).exit_code, 0);
        }
        std::ifstream in(file);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(lookup_host_key(text, name, server_blob), openssh_verdict(file, server)) << c.label;
    }
}

// The one known difference: for a port other than 22 ssh also accepts a key
// recorded under the bare host name; we look up the "[host]:port" form only,
// so the key is trusted on first use and recorded under that form. Both accept.
TEST(KnownHostsAgainstOpenSsh, RecordWithoutThePortIsNotUsedForOtherPorts) {
    AsyncsshServer server;
    TempDir dir("holvex-known-hosts-openssh");
    const auto file = dir / "known_hosts";
    const std::string text = "127.0.0.1 " + server.host_key() + "\n";
    std::ofstream(file) << text;
    const auto blob = *core::base64_decode(server.host_key().substr(server.host_key().find(' ') + 1));
    EXPECT_EQ(openssh_verdict(file, server), HostKeyStatus::match);
    EXPECT_EQ(lookup_host_key(text, known_hosts_name("127.0.0.1", server.port()), blob), HostKeyStatus::unknown);
}

}  // namespace
