// The asyncssh test servers, checked with OpenSSH's own client so that the
// SSH layer's tests can rely on each behaviour.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "support/asyncssh_server_fixture.hpp"
#include "support/ssh_agent_fixture.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

using namespace holvex::test;

namespace {

// Runs OpenSSH's ssh against an asyncssh test server and returns its verbose log, which the tests
// search for proof of how authentication and channels behaved.
struct OpenSshClient {
    TempDir dir{"holvex-ssh-client"};

    // ssh only runs the askpass program if it is executable, so the script is made executable by
    // its owner.
    OpenSshClient() {
        // Answers password prompts with the test password, any other prompt with an empty line.
        const auto askpass = dir / "askpass";
        // Every password prompt gets "secret", so a server set up with any other password refuses
        // the login.
        std::ofstream(askpass) << "#!/bin/sh\ncase \"$1\" in *assword*) echo secret;; *) echo;; esac\n";
        std::filesystem::permissions(askpass, std::filesystem::perms::owner_all);
    }

    // ssh's verbose log of one connection that asks for a direct-tcpip channel.
    std::string connect(const AsyncsshServer& server, std::vector<std::string> options = {}) {
        // -F /dev/null keeps the user's own ssh config out of the run; host key checks are off
        // because each server has a fresh host key.
        std::vector<std::string> argv = {"ssh", "-v",
                                         "-F",  "/dev/null",
                                         "-p",  std::to_string(server.port()),
                                         "-o",  "StrictHostKeyChecking=no",
                                         "-o",  "UserKnownHostsFile=/dev/null",
                                         "-o",  "BatchMode=no",
                                         "-o",  "ConnectTimeout=10"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {"-W", "127.0.0.1:1", server.user() + "@127.0.0.1"});
        ProcessOptions process;
        // SSH_ASKPASS_REQUIRE=force makes ssh use the script even without a terminal, and the
        // empty SSH_AUTH_SOCK keeps agent keys from being offered.
        process.extra_env = {"SSH_ASKPASS=" + (dir / "askpass").string(), "SSH_ASKPASS_REQUIRE=force",
                             "SSH_AUTH_SOCK="};
        process.merge_stderr = true;
        return run_process(argv, {}, process, std::chrono::seconds(20)).output;
    }
};

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(AsyncsshServer, PasswordOnly) {
    AsyncsshServer server;
    OpenSshClient ssh;
    auto log = ssh.connect(server);
    // Either line ending is accepted, because ssh's debug log may end lines with "\r\n".
    EXPECT_TRUE(contains(log, "Authentications that can continue: password\r\n") ||
                contains(log, "Authentications that can continue: password\n"))
        << log;
    EXPECT_TRUE(contains(log, "using \"password\"")) << log;

    AsyncsshServerOptions options;
    options.password = "another";
    AsyncsshServer other(options);
    // With only one prompt allowed, ssh gives up after the first wrong password instead of asking
    // again.
    auto refused = ssh.connect(other, {"-o", "NumberOfPasswordPrompts=1"});
    EXPECT_TRUE(contains(refused, "Permission denied")) << refused;
}

TEST(AsyncsshServer, KeyboardInteractiveOnlyWithNonEmptyAndEmptyPrompts) {
    AsyncsshServerOptions options;
    options.auth = "kbdint";
    options.prompts = {"Password: ", "", "Password again: "};
    AsyncsshServer server(options);
    OpenSshClient ssh;
    auto log = ssh.connect(server);
    EXPECT_TRUE(contains(log, "Authentications that can continue: keyboard-interactive")) << log;
    EXPECT_TRUE(contains(log, "using \"keyboard-interactive\"")) << log;
}

TEST(AsyncsshServer, NoneAccepted) {
    AsyncsshServerOptions options;
    options.auth = "none";
    AsyncsshServer server(options);
    OpenSshClient ssh;
    auto log = ssh.connect(server);
    EXPECT_TRUE(contains(log, "using \"none\"")) << log;
}

TEST(AsyncsshServer, PublicKeyOnly) {
    OpenSshClient ssh;
    auto key = generate_ssh_key(ssh.dir.path(), "id", "ed25519");
    AsyncsshServerOptions options;
    options.auth = "publickey";
    options.authorized_keys = key.public_path;
    AsyncsshServer server(options);
    auto log = ssh.connect(server, {"-o", "IdentitiesOnly=yes", "-i", key.private_path.string()});
    EXPECT_TRUE(contains(log, "Authentications that can continue: publickey")) << log;
    EXPECT_TRUE(contains(log, "using \"publickey\"")) << log;
    // IdentityFile=/dev/null together with IdentitiesOnly leaves ssh no key at all, so the
    // publickey-only server must refuse it.
    auto without_key = ssh.connect(server, {"-o", "IdentitiesOnly=yes", "-o", "IdentityFile=/dev/null"});
    EXPECT_TRUE(contains(without_key, "Permission denied (publickey)")) << without_key;
}

TEST(AsyncsshServer, RefusesChannelOpens) {
    AsyncsshServerOptions options;
    options.refuse_channels = true;
    AsyncsshServer server(options);
    OpenSshClient ssh;
    auto log = ssh.connect(server);
    EXPECT_TRUE(contains(log, "using \"password\"")) << log;
    EXPECT_TRUE(contains(log, "administratively prohibited: channel refused by test server")) << log;
}

TEST(AsyncsshServer, ClosesTheSessionAfterAuthentication) {
    AsyncsshServerOptions options;
    options.close_after_auth = true;
    AsyncsshServer server(options);
    OpenSshClient ssh;
    auto log = ssh.connect(server);
    EXPECT_TRUE(contains(log, "using \"password\"")) << log;
    EXPECT_TRUE(contains(log, "Received disconnect from 127.0.0.1")) << log;
}

// The legacy server has only an ssh-rsa host key and only diffie-hellman-group1-sha1, which a
// default ssh does not offer.
TEST(AsyncsshServer, LegacyOnlyKeyExchange) {
    AsyncsshServer server(AsyncsshServerOptions::legacy_only());
    EXPECT_TRUE(server.host_key().starts_with("ssh-rsa ")) << server.host_key();
    OpenSshClient ssh;
    auto modern = ssh.connect(server);
    EXPECT_TRUE(contains(modern, "no matching key exchange method found")) << modern;
    // Explicitly enabling the old exchange and host key algorithm lets the same client log in.
    auto legacy =
        ssh.connect(server, {"-o", "KexAlgorithms=diffie-hellman-group1-sha1", "-o", "HostKeyAlgorithms=ssh-rsa"});
    EXPECT_TRUE(contains(legacy, "kex: algorithm: diffie-hellman-group1-sha1")) << legacy;
    EXPECT_TRUE(contains(legacy, "using \"password\"")) << legacy;
    // With the rsa-sha2 names in place of ssh-rsa, the host key negotiation fails even though the
    // key itself is RSA.
    auto sha2_host_key = ssh.connect(server, {"-o", "KexAlgorithms=diffie-hellman-group1-sha1", "-o",
                                              "HostKeyAlgorithms=rsa-sha2-512,rsa-sha2-256"});
    EXPECT_TRUE(contains(sha2_host_key, "no matching host key type found")) << sha2_host_key;
}

// Makes a plain TCP connect to the loopback port; success means something is listening there.
bool accepts_connections(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// Port 0 would mean the server never learned the port the kernel chose for it.
TEST(AsyncsshServer, StartsOnAKernelChosenPortAndStopsCleanly) {
    AsyncsshServer server;
    EXPECT_NE(server.port(), 0);
    EXPECT_TRUE(server.host_key().starts_with("ssh-ed25519 ")) << server.host_key();
    EXPECT_TRUE(accepts_connections(server.port()));
    EXPECT_TRUE(server.running());
    server.stop();
    EXPECT_FALSE(server.running());
    // After stop, a new connect to the same port must be refused, showing the listener has closed.
    EXPECT_FALSE(accepts_connections(server.port()));
}

}  // namespace
