#pragma once

// A python3-asyncssh SSH server for the behaviours OpenSSH's sshd will not
// show (tests/support/asyncssh_server.py):
//
//   holvex::test::AsyncsshServer server({.auth = "kbdint", .prompts = {"Password: ", ""}});
//   connect to server.host() : server.port() as server.user() / server.password()
//
// It listens on 127.0.0.1 on a port the kernel chose and is stopped when the
// object goes away. Options:
//   auth              "none" (no authentication needed), "password", "kbdint" or "publickey":
//                     the one method offered; "nomethods": authentication needed, no method offered
//   user, password    the accepted credentials (password and kbdint)
//   prompts           the keyboard-interactive prompts: a non-empty prompt must be
//                     answered with the password, an empty one with an empty text
//   authorized_keys   OpenSSH authorized_keys file (publickey)
//   refuse_channels   every channel open fails with "administratively prohibited"
//                     and the text "channel refused by test server"
//   channel_delay     channel opens are answered (refused or accepted) only after this time
//   close_after_auth  the server closes the connection as soon as authentication succeeds
//   kex, host_key_algs  restrict the key exchange / host-key algorithms (comma lists);
//                     legacy_only() gives diffie-hellman-group1-sha1 with ssh-rsa
//   banner            sent when authentication begins, half a second before the first answer
//   endless_kbdint    every keyboard-interactive answer gets another question
//   flood             after authentication: "banners" (4200 of 16000 bytes, then a
//                     disconnect "4200 banners sent"), or requests that want a reply while
//                     the server reads nothing: "global-requests", or "channel-requests"
//                     on every direct-tcpip channel (which then connects nowhere)
// Channels not refused: direct-tcpip connects to its destination; sessions are
// refused unless `interactive` is set.
// The constructor throws std::runtime_error when the server does not start within 20 s.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/subprocess.hpp"

namespace holvex::test {

struct AsyncsshServerOptions {
    std::string auth = "password";
    std::string user = "tester";
    std::string password = "secret";
    std::vector<std::string> prompts = {"Password: "};
    std::filesystem::path authorized_keys;
    bool refuse_channels = false;
    std::chrono::milliseconds channel_delay{0};
    bool close_after_auth = false;
    std::string kex;
    std::string host_key_algs;
    // Shell sessions on a terminal are served: see tests/support/asyncssh_server.py.
    bool interactive = false;
    std::string banner;
    bool endless_kbdint = false;
    std::string flood;

    static AsyncsshServerOptions legacy_only() {
        AsyncsshServerOptions options;
        options.kex = "diffie-hellman-group1-sha1";
        options.host_key_algs = "ssh-rsa";
        return options;
    }
};

class AsyncsshServer {
public:
    explicit AsyncsshServer(AsyncsshServerOptions options = {});

    std::string host() const { return "127.0.0.1"; }
    std::uint16_t port() const { return port_; }
    const std::string& user() const { return options_.user; }
    const std::string& password() const { return options_.password; }
    // The server's host key as "<type> <base64>", e.g. for a known_hosts line.
    const std::string& host_key() const { return host_key_; }
    bool running() { return process_.running(); }
    // Stops the server now (the destructor does it otherwise).
    void stop() { process_.stop(); }

private:
    AsyncsshServerOptions options_;
    Subprocess process_;
    std::uint16_t port_ = 0;
    std::string host_key_;
};

}  // namespace holvex::test
