// Sessions through hops against real servers: OpenSSH's sshd with a real
// ssh-agent, and asyncssh servers for the authentication cases sshd will not
// show. Every error text is the one the front end shows.

#include "forward/ssh/connection.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "forward/ssh/config.hpp"
#include "forward/ssh/setup_pacing.hpp"
#include "forward_ssh/forward_ssh_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/run_async.hpp"
#include "support/ssh_test_key.hpp"

using namespace holvex::test;
using namespace holvex::test::forward_ssh;
using boost::asio::ip::tcp;
using holvex::core::Result;
using holvex::core::Runtime;
using holvex::ssh::Session;
using holvex_desktop::forward::ssh::SshConnection;
using holvex_desktop::forward::ssh::connection::connect_hops;
namespace config = holvex_desktop::forward::ssh::config;

namespace {

// The plain text for a refused login. Several cases expect exactly this and nothing more.
const std::string failed = "Failed to connect";

class Hops : public ::testing::Test {
protected:
    // Declared first: the runtime outlives nothing of the test's but what follows.
    TestHome home;
    Runtime rt;

    // Runs connect_hops on the fixture's runtime with a 30-second limit. A timeout is turned into
    // a "timed out" error, so callers always get a Result and never an empty optional.
    Result<Session> open(const SshConnection& connection, bool unsafe = false) {
        auto opened = run_for(rt, connect_hops(config::client_config(unsafe), connection), std::chrono::seconds(30));
        if (!opened) return holvex::core::fail("timed out");
        return std::move(*opened);
    }

    // Gives the display text of the error. A successful connect gives "(connected)", so an
    // EXPECT_EQ against an error text fails with a readable value.
    std::string error_of(const SshConnection& connection, bool unsafe = false) {
        auto opened = open(connection, unsafe);
        if (opened) return "(connected)";
        return opened.error().display();
    }

    // The session can carry a channel to an echo server.
    bool echoes(Session& session) {
        LoopbackServer server(rt, echo);
        auto round_trip = [&]() -> holvex::core::awaitable<bool> {
            auto channel = co_await session.open_direct_tcpip("127.0.0.1", server.port(), "127.0.0.1", 1);
            if (!channel) co_return false;
            const std::string text = "ping";
            if (!co_await channel->write(
                    holvex::ssh::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())))
                co_return false;
            // read_some may return fewer bytes than asked, so the loop reads until all four have
            // arrived. A failed read, or 0 (end of stream) before then, gives false.
            std::array<std::uint8_t, 4> buffer{};
            std::size_t got = 0;
            while (got < buffer.size()) {
                auto n = co_await channel->read_some(std::span(buffer).subspan(got));
                if (!n || *n == 0) co_return false;
                got += *n;
            }
            co_return std::string(buffer.begin(), buffer.end()) == text;
        };
        // An empty result from run_for counts as no echo.
        return run_for(rt, round_trip()).value_or(false);
    }
};

// Counts matches that do not overlap, because each search restarts after the end of the previous
// match. For example, "aaaa" with "aa" finds 0, then 2, then nothing, so the count is 2.
std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

// With no hop in the chain there is nothing to connect to, and the error comes before any socket
// is opened.
TEST_F(Hops, EmptyChainFailsWithoutNetwork) {
    EXPECT_EQ(error_of(chain({})), "No connections");
}

// The expected text is whatever the resolver itself reports for the same reserved name. This shows
// the resolve error reaches the user unchanged.
TEST_F(Hops, UnreachableFirstHop) {
    // The resolver's own text for a name it rejects.
    boost::asio::io_context io;
    boost::system::error_code resolve_error;
    tcp::resolver(io).resolve("no-such-host.invalid", "22", resolve_error);
    ASSERT_TRUE(resolve_error);
    EXPECT_EQ(error_of(chain({password_hop("no-such-host.invalid", 22, "u", "p")})), resolve_error.message());

    // free_port gives a port with no listener, so the TCP connect is refused and the system's
    // message comes back as it is.
    EXPECT_EQ(error_of(chain({password_hop("127.0.0.1", free_port(), "u", "p")})), "Connection refused");
}

TEST_F(Hops, PasswordAndKeyboardInteractive) {
    AsyncsshServer password_server;
    auto good = open(chain({password_hop(password_server, "secret")}));
    ASSERT_TRUE(good) << good.error().display();
    EXPECT_TRUE(echoes(*good));
    EXPECT_EQ(error_of(chain({password_hop(password_server, "wrong")})), failed);

    // A non-empty prompt is answered with the password, an empty one with an empty text.
    AsyncsshServerOptions kbdint;
    kbdint.auth = "kbdint";
    // Three prompts with an empty one in the middle, so the right answers are "secret", "",
    // "secret".
    kbdint.prompts = {"Password: ", "", "Password again: "};
    AsyncsshServer kbdint_server(kbdint);
    auto answered = open(chain({password_hop(kbdint_server, "secret")}));
    EXPECT_TRUE(answered) << answered.error().display();
    EXPECT_EQ(error_of(chain({password_hop(kbdint_server, "wrong")})), failed);

    // A server that asks without end does not keep the attempt going for ever.
    kbdint.endless_kbdint = true;
    AsyncsshServer endless_server(kbdint);
    EXPECT_EQ(error_of(chain({password_hop(endless_server, "secret")})),
              "the server asked more than 32 rounds of keyboard-interactive questions");
}

// Each server offers one method, or none, that the hop cannot use. The error then lists what the
// server offered. The agent cases still expect these method errors although no agent is reachable,
// so the method check happens before the agent is used.
TEST_F(Hops, MethodErrors) {
    struct Case {
        std::string auth;
        bool agent;
        std::string error;
    };
    const std::string prefix = "Failed to connect. No valid authentication methods are available. Available methods: ";
    const Case cases[] = {
        {"publickey", false, prefix + "MethodSet(PUBLICKEY)"},
        {"password", true, prefix + "MethodSet(PASSWORD)"},
        {"kbdint", true, prefix + "MethodSet(KEYBOARD_INTERACTIVE)"},
        {"nomethods", false, "Failed to connect, no authentication methods available"},
        {"nomethods", true, "Failed to connect, no authentication methods available"},
    };
    ScopedEnv no_agent("SSH_AUTH_SOCK", std::nullopt);
    const auto authorized_keys = home.dir / "authorized_keys";
    // The publickey server gets this file so that it offers publickey. The password hop used
    // against it never presents the key.
    std::ofstream(authorized_keys) << TestKey().authorized_keys_line() << "\n";
    for (const auto& c : cases) {
        AsyncsshServerOptions options;
        options.auth = c.auth;
        if (c.auth == "publickey") options.authorized_keys = authorized_keys;
        AsyncsshServer server(options);
        auto hop = c.agent ? agent_hop(server.host(), server.port(), server.user()) : password_hop(server, "secret");
        EXPECT_EQ(error_of(chain({hop})), c.error) << c.auth;
    }
}

TEST_F(Hops, NoneAcceptedNeedsNeitherPasswordNorAgent) {
    AsyncsshServerOptions options;
    options.auth = "none";
    AsyncsshServer server(options);
    // No agent runs: reaching for it would fail.
    ScopedEnv no_agent("SSH_AUTH_SOCK", std::nullopt);
    auto opened = open(chain({agent_hop(server.host(), server.port(), server.user())}));
    ASSERT_TRUE(opened) << opened.error().display();
    EXPECT_TRUE(echoes(*opened));
}

// The legacy_only server cannot be reached with the safe lists. The failure must differ from the
// plain login failure, which shows negotiation failed, not authentication. With the setting, the
// session settles on the legacy group1 exchange and ssh-rsa.
TEST_F(Hops, LegacyKeyExchangeOnlyWithTheSetting) {
    AsyncsshServer server(AsyncsshServerOptions::legacy_only());
    auto refused = open(chain({password_hop(server, "secret")}), false);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().display(), failed);
    auto opened = open(chain({password_hop(server, "secret")}), true);
    ASSERT_TRUE(opened) << opened.error().display();
    EXPECT_EQ(opened->algorithms().kex, "diffie-hellman-group1-sha1");
    EXPECT_EQ(opened->algorithms().host_key, "ssh-rsa");
}

TEST_F(Hops, AgentKeysOfEveryKeptKind) {
    SshAgentFixture agent;
    ScopedEnv auth_sock("SSH_AUTH_SOCK", agent.socket_path());
    // RSA keys must sign with SHA-512: the server accepts nothing else for them.
    auto sshd = SshdServer::start({.extra_config = {"PubkeyAcceptedAlgorithms ssh-ed25519,rsa-sha2-512,"
                                                    "ecdsa-sha2-nistp256,ecdsa-sha2-nistp521"}});
    ASSERT_TRUE(sshd) << sshd.error().display();
    const std::pair<const char*, int> kinds[] = {{"ed25519", 0}, {"rsa", 2048}, {"ecdsa", 256}, {"ecdsa", 521}};
    // The kinds cover ed25519, RSA 2048, and ECDSA P-256 and P-521. P-384 is left out here and
    // tested below as a kind the client skips.
    for (const auto& [type, bits] : kinds) {
        // One key at a time in the agent, each authorized.
        const auto key = agent.generate_key(type, bits, std::string(type) + std::to_string(bits));
        (*sshd)->authorize(key.public_line);
        run_command({"/usr/bin/ssh-add", "-D"}, agent.dir() / "ssh-add.log");
        agent.add(key);
        auto opened = open(chain({agent_hop("127.0.0.1", (*sshd)->port(), "root")}));
        EXPECT_TRUE(opened) << key.type << ": " << opened.error().display();
    }
}

// Keys pile up in the agent across the three steps. Each step still leaves nothing the login can
// use, so every attempt ends with the plain failure text.
TEST_F(Hops, AgentWithoutUsableKeys) {
    SshAgentFixture agent;
    ScopedEnv auth_sock("SSH_AUTH_SOCK", agent.socket_path());
    auto sshd = SshdServer::start();
    ASSERT_TRUE(sshd) << sshd.error().display();
    const auto hop = agent_hop("127.0.0.1", (*sshd)->port(), "root");
    EXPECT_EQ(error_of(chain({hop})), failed);

    // A kind that is skipped, even though the server would take it.
    const auto p384 = agent.generate_key("ecdsa", 384);
    (*sshd)->authorize(p384.public_line);
    agent.add(p384);
    EXPECT_EQ(error_of(chain({hop})), failed);

    // A kept kind the server does not know.
    agent.add(agent.generate_key("ed25519"));
    EXPECT_EQ(error_of(chain({hop})), failed);
}

// An unset SSH_AUTH_SOCK and one naming a socket that does not exist both surface as the system's
// "No such file or directory".
TEST_F(Hops, NoAgentGivesTheSystemError) {
    auto sshd = SshdServer::start();
    ASSERT_TRUE(sshd) << sshd.error().display();
    const auto hop = agent_hop("127.0.0.1", (*sshd)->port(), "root");
    {
        ScopedEnv no_agent("SSH_AUTH_SOCK", std::nullopt);
        EXPECT_EQ(error_of(chain({hop})), "No such file or directory");
    }
    ScopedEnv gone("SSH_AUTH_SOCK", (home.dir / "no-agent.sock").string());
    EXPECT_EQ(error_of(chain({hop})), "No such file or directory");
}

// The first connection to an unknown server appends one known_hosts line and logs one warning from
// the connection target. The warning's first field is the host name. The second connection matches
// that line: no new warning and no change to the file.
TEST_F(Hops, UnknownHostIsRecordedWithAWarningThenMatched) {
    AsyncsshServer server;
    LogCapture capture;
    auto first = open(chain({password_hop(server, "secret")}));
    ASSERT_TRUE(first) << first.error().display();
    // The name known_hosts uses for a host with a port: the address in brackets, a colon, then the
    // port.
    const std::string name = "[127.0.0.1]:" + std::to_string(server.port());
    EXPECT_EQ(read_file(home.known_hosts()), name + " " + server.host_key() + "\n");
    auto events = capture.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, holvex::core::log::Level::warn);
    EXPECT_EQ(events[0].target, "holvex_desktop::forward::ssh::connection");
    EXPECT_EQ(events[0].fields.at(0).value, boost::json::value(name));

    auto again = open(chain({password_hop(server, "secret")}));
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ(capture.events().size(), 1u);
    EXPECT_EQ(read_file(home.known_hosts()), name + " " + server.host_key() + "\n");
}

// known_hosts holds another server's ed25519 key under this server's name. The refusal must name
// both the host and the key type.
TEST_F(Hops, ChangedHostKeyIsRefused) {
    AsyncsshServer server;
    AsyncsshServer impostor;  // another ed25519 key
    const std::string name = "[127.0.0.1]:" + std::to_string(server.port());
    // TestHome starts empty, so the .ssh folder has to exist before known_hosts can be written.
    std::filesystem::create_directories(home.known_hosts().parent_path());
    std::ofstream(home.known_hosts()) << name << " " << impostor.host_key() << "\n";
    auto refused = open(chain({password_hop(server, "secret")}));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(contains(refused.error().display(), name)) << refused.error().display();
    EXPECT_TRUE(contains(refused.error().display(), "ssh-ed25519")) << refused.error().display();
    // Nothing was added for the refused key.
    EXPECT_EQ(read_file(home.known_hosts()), name + " " + impostor.host_key() + "\n");
}

// Only the RSA host key is recorded, so negotiation has to pick an RSA algorithm. It picks
// rsa-sha2-512, not ssh-rsa, which is in the unsafe list only.
TEST_F(Hops, AHostKnownByItsRsaKeyNegotiatesRsa) {
    AgentSshd server;  // ed25519 and RSA host keys
    std::string rsa_key;
    for (const auto& line : server.sshd->host_public_keys())
        if (line.starts_with("ssh-rsa ")) rsa_key = line.substr(0, line.find(' ', 8));
    ASSERT_FALSE(rsa_key.empty());
    std::filesystem::create_directories(home.known_hosts().parent_path());
    std::ofstream(home.known_hosts()) << "[127.0.0.1]:" << server.sshd->port() << " " << rsa_key << "\n";
    auto opened = open(chain({server.hop()}));
    ASSERT_TRUE(opened) << opened.error().display();
    EXPECT_EQ(opened->algorithms().host_key, "rsa-sha2-512");
}

TEST_F(Hops, ThreeHopChain) {
    AgentSshd first;
    AsyncsshServer second;
    AgentSshd third;  // its agent replaces the first one's in SSH_AUTH_SOCK
    // Once the third fixture has replaced SSH_AUTH_SOCK, the agent hop to the first server signs
    // with the third agent's key. The first server must therefore accept that key as well.
    first.sshd->authorize(read_file(third.agent.dir() / "ed25519.pub"));
    // The second hop is named as the project writes it; known_hosts uses that name.
    auto second_hop = password_hop("localhost", second.port(), second.user(), "secret");
    // Hops two and three are each reached through a channel opened on the hop before.
    auto opened = open(chain({first.hop(), second_hop, third.hop()}));
    ASSERT_TRUE(opened) << opened.error().display();
    EXPECT_TRUE(echoes(*opened));
    // The last hop was reached through the others and saw the same identification.
    EXPECT_TRUE(contains(third.sshd->log(), "remote software version holvex")) << third.sshd->log();
    EXPECT_TRUE(contains(read_file(home.known_hosts()), "[localhost]:" + std::to_string(second.port()) + " "));
    // The first server's log shows the target as "localhost". The hop's host name goes to the
    // previous hop unresolved, and known_hosts records it under that name too.
    EXPECT_TRUE(contains(first.sshd->log(), "target localhost port " + std::to_string(second.port())))
        << first.sshd->log();
}

// A failure at the second hop must end the first server's connection too. The test polls until
// that sshd has no connection processes left. The error is the plain failure, not one about the
// first hop.
TEST_F(Hops, SecondHopRejectingThePasswordReleasesTheFirst) {
    AgentSshd first;
    AsyncsshServer second;
    AsyncsshServer third;
    auto opened = open(chain({first.hop(), password_hop(second, "wrong"), password_hop(third, "secret")}));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().display(), failed);
    EXPECT_TRUE(run_for(rt, eventually([&] { return first.sshd->connection_pids().empty(); })).value_or(false));
}

// A hop whose port is nullopt. Whether the connect succeeds does not matter; the log line checked
// is the one the first server writes for the channel it opens.
TEST_F(Hops, HopWithoutPortIsReachedOnPort22) {
    AgentSshd first;
    // Whatever answers on port 22 (usually nothing), the channel names port 22 at both ends.
    (void)open(chain({first.hop(), password_hop("127.0.0.1", std::nullopt, "u", "p")}));
    EXPECT_TRUE(contains(first.sshd->log(), "originator 127.0.0.1 port 22, target 127.0.0.1 port 22"))
        << first.sshd->log();
}

// Only a server shedding connections is tried again; a refusal of ours or of
// the server comes back at once, after one connection.
TEST_F(Hops, ARefusedLoginOrHostKeyIsNotTriedAgain) {
    // Both servers use ed25519 host keys. The other one is only a source of a key that does not
    // belong to the first.
    auto sshd = SshdServer::start(SshdOptions{.host_key_type = "ed25519"});
    ASSERT_TRUE(sshd) << sshd.error().display();
    auto other = SshdServer::start(SshdOptions{.host_key_type = "ed25519"});
    ASSERT_TRUE(other) << other.error().display();
    const auto port = (*sshd)->port();
    const std::string known_as = "[127.0.0.1]:" + std::to_string(port) + " ";
    struct Case {
        std::string name;
        std::string known_host;  // the key known_hosts records for the server
        std::string password;
        std::string error;  // a part of the error text
    };
    const Case cases[] = {
        {"refused password", known_as + (*sshd)->host_public_keys().front(), "wrong", failed},
        {"changed host key", known_as + (*other)->host_public_keys().front(), "wrong", "[127.0.0.1]:"},
    };
    // Each case writes known_hosts fresh and counts the server's "Connection from" lines before
    // and after. Exactly one more line means the attempt was never repeated. The changed-key case
    // only checks for the host name part of the text.
    for (const auto& c : cases) {
        std::filesystem::create_directories(home.known_hosts().parent_path());
        std::ofstream(home.known_hosts()) << c.known_host << "\n";
        const auto connections_before = count_of((*sshd)->log(), "Connection from 127.0.0.1");
        auto opened = open(chain({password_hop("127.0.0.1", port, "root", c.password)}));
        ASSERT_FALSE(opened) << c.name;
        EXPECT_TRUE(contains(opened.error().display(), c.error)) << c.name << ": " << opened.error().display();
        EXPECT_EQ(count_of((*sshd)->log(), "Connection from 127.0.0.1"), connections_before + 1) << c.name;
    }
}

// Connections to `port` whose handshake has not been answered.
std::size_t connects_pending_to(std::uint16_t port) {
    // The first line of /proc/net/tcp is a column header and is skipped.
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);
    std::size_t pending = 0;
    char remote_port[8];
    // The table writes each address as hex address, colon, hex port, with the port in four
    // upper-case digits. So port 8080 is matched as ":1F90". The buffer fits the colon, four
    // digits and the terminator.
    std::snprintf(remote_port, sizeof remote_port, ":%04X", port);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (remote.ends_with(remote_port) && state == "02") ++pending;  // SYN_SENT
    }
    return pending;
}

// A server whose connects hang (its backlog is full, so the kernel ignores
// them) holds the places only for a while: the set-ups behind them start
// connecting too, instead of waiting out the system's connect timeout.
TEST_F(Hops, ASetUpStillConnectingGivesItsPlaceToTheNext) {
    // A backlog of 0. The one connection from queued fills it, so the kernel leaves later connects
    // unanswered and they stay in SYN_SENT.
    tcp::acceptor full(rt.executor(), {boost::asio::ip::make_address("127.0.0.1"), 0});
    full.listen(0);
    const auto port = full.local_endpoint().port();
    LocalClient queued(port);
    ASSERT_TRUE(queued.connected());
    const auto connection = chain({agent_hop("127.0.0.1", port, "root")});
    // Twice the per-server limit of set-ups. If the set-ups past the limit waited for the first
    // ones, fewer than this many would reach SYN_SENT within the 15 seconds.
    const std::size_t setups = 2 * holvex_desktop::forward::ssh::connection::max_setups_per_server;
    std::vector<holvex::core::TaskHandle<Result<Session>>> tasks;
    for (std::size_t i = 0; i < setups; ++i)
        tasks.push_back(holvex::core::spawn(rt, connect_hops(config::client_config(false), connection)));
    EXPECT_TRUE(poll_until([&] { return connects_pending_to(port) == setups; }, std::chrono::seconds(15)))
        << connects_pending_to(port) << " of " << setups << " connecting";
    // Each task is aborted and joined, so no connect outlives the acceptor or the runtime.
    for (auto& task : tasks) {
        task.abort();
        run_for(rt, task.join());
    }
}
