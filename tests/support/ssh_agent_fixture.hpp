#pragma once

// A real OpenSSH ssh-agent for tests, in a temporary folder of its own:
//
//   holvex::test::SshAgentFixture agent;              // starts `ssh-agent -D -a <dir>/agent.sock`
//   auto key = agent.generate_key("ed25519");         // ssh-keygen, no passphrase
//   agent.add(key);                                   // ssh-add (a <name>-cert.pub beside it goes too)
//   agent.socket_path();                              // for SSH_AUTH_SOCK or platform::connect_ssh_agent
//
// The agent is stopped and the folder removed on destruction. Every step
// throws std::runtime_error on failure.

#include <filesystem>
#include <string>

#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace holvex::test {

struct GeneratedKey {
    std::filesystem::path private_path;
    std::filesystem::path public_path;  // private_path + ".pub"
    std::string public_line;            // "<type> <base64> <comment>"
    std::string type;                   // e.g. "ssh-ed25519", "ecdsa-sha2-nistp256"
};

// ssh-keygen -t <type> [-b <bits>] -N "" -C <comment> -f <dir>/<name>.
GeneratedKey generate_ssh_key(const std::filesystem::path& dir, const std::string& name, const std::string& type,
                              int bits = 0);

class SshAgentFixture {
public:
    SshAgentFixture();

    const std::string& socket_path() const { return socket_path_; }
    const std::filesystem::path& dir() const { return dir_.path(); }
    // "SSH_AUTH_SOCK=<socket>", for ProcessOptions::extra_env.
    std::string auth_sock_env() const { return "SSH_AUTH_SOCK=" + socket_path_; }

    // A key in the fixture's folder, named <name> (default: the type).
    GeneratedKey generate_key(const std::string& type, int bits = 0, const std::string& name = {});
    // Signs `key` into a host-less user certificate <key>-cert.pub with a fresh CA.
    void certify(const GeneratedKey& key);
    void add(const GeneratedKey& key);

private:
    TempDir dir_;
    std::string socket_path_;
    Subprocess agent_;
};

}  // namespace holvex::test
