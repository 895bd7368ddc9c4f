/*
 * Creates SSH keys with ssh-keygen and runs a private ssh-agent in the fixture's temporary folder,
 * loading keys into it with ssh-add pointed at its socket. Members are initialized in declaration
 * order: the folder exists before the socket path is taken from it, and both exist before the
 * agent starts. Every external command goes through must_run, which throws on a nonzero exit, so a
 * failed step surfaces as a runtime_error.
 */
#include "support/ssh_agent_fixture.hpp"

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace holvex::test {
namespace {

std::string read_public_key(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void must_run(const std::vector<std::string>& argv, const ProcessOptions& options = {}) {
    auto result = run_process(argv, {}, options);
    // The message names only the program and its first argument, so argv needs at least two
    // entries, as every call here has.
    if (result.exit_code != 0) throw std::runtime_error("command failed: " + argv[0] + " " + argv[1]);
}

Subprocess start_agent(const std::filesystem::path& dir, const std::string& socket_path) {
    // Debian's ssh-agent is set-group-id, and such a program loses the signal
    // that ends a child with the test; a plain copy keeps it, so an agent never
    // outlives a crashed test.
    const auto program = dir / "ssh-agent";
    std::filesystem::copy_file("/usr/bin/ssh-agent", program);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    Subprocess agent({program.string(), "-D", "-a", socket_path}, capturing_stdout());
    // The agent creates its socket before it prints its environment lines.
    for (int i = 0; i < 1000 && !std::filesystem::exists(socket_path); ++i) {
        if (!agent.running()) throw std::runtime_error("ssh-agent exited at start");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!std::filesystem::exists(socket_path)) throw std::runtime_error("ssh-agent did not create its socket");
    return agent;
}

}  // namespace

GeneratedKey generate_ssh_key(const std::filesystem::path& dir, const std::string& name, const std::string& type,
                              int bits) {
    GeneratedKey key;
    key.private_path = dir / name;
    key.public_path = dir / (name + ".pub");
    std::vector<std::string> argv = {
        "ssh-keygen", "-q", "-t", type, "-N", "", "-C", name + "@holvex-test", "-f", key.private_path.string()};
    // A bits of zero leaves the key size to ssh-keygen's default for the type.
    if (bits) argv.insert(argv.end(), {"-b", std::to_string(bits)});
    must_run(argv);
    key.public_line = read_public_key(key.public_path);
    while (!key.public_line.empty() && key.public_line.back() == '\n') key.public_line.pop_back();
    // The type is the first field of the line, e.g. "ssh-ed25519 AAAA... name@holvex-test" gives
    // "ssh-ed25519".
    key.type = key.public_line.substr(0, key.public_line.find(' '));
    return key;
}

SshAgentFixture::SshAgentFixture()
    : dir_("holvex-agent"),
      socket_path_((dir_.path() / "agent.sock").string()),
      agent_(start_agent(dir_.path(), socket_path_)) {}

GeneratedKey SshAgentFixture::generate_key(const std::string& type, int bits, const std::string& name) {
    // With no name, type "rsa" and bits 3072 give the file "rsa-3072", while bits 0 gives "rsa".
    std::string file = name.empty() ? type + (bits ? "-" + std::to_string(bits) : "") : name;
    return generate_ssh_key(dir_.path(), file, type, bits);
}

void SshAgentFixture::certify(const GeneratedKey& key) {
    auto ca = generate_ssh_key(dir_.path(), key.private_path.filename().string() + "-ca", "ed25519");
    // -s signs the key's public file with the CA key, -I sets the certificate's identity and -n
    // its principal.
    must_run({"ssh-keygen", "-q", "-s", ca.private_path.string(), "-I", "holvex-test", "-n", "tester",
              key.public_path.string()});
}

void SshAgentFixture::add(const GeneratedKey& key) {
    must_run({"ssh-add", "-q", key.private_path.string()}, with_env({auth_sock_env()}));
}

}  // namespace holvex::test
