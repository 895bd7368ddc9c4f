// Many forwards of one connection started together, as ticking a category
// does: against sshd with its default limit on logins in progress, and
// against a server that resets every connection.

#include <atomic>
#include <map>

#include "commands_fixture.hpp"
#include "forward/commands/commands.hpp"
#include "forward/events.hpp"
#include "forward/ssh/connection.hpp"
#include "forward_ssh/forward_ssh_fixture.hpp"
#include "support/local_client.hpp"

namespace holvex::test {
namespace {

namespace fwd = holvex_desktop::forward;
using forward_ssh::LoopbackServer;
using fwd::ssh::SshConnection;
using fwd::ssh::SshForwardItem;
using holvex_desktop::client::ForwardNode;

constexpr int forward_count = 100;

// Logins through the agent: the key is in it, sshd has it authorized.
struct AgentVariable {
    explicit AgentVariable(const std::string& path) { ::setenv("SSH_AUTH_SOCK", path.c_str(), 1); }
    ~AgentVariable() { ::unsetenv("SSH_AUTH_SOCK"); }
};

SshConnection agent_connection(std::uint16_t port) {
    return SshConnection{"s1", "server", {forward_ssh::agent_hop("127.0.0.1", port, "root")}};
}

// One forward item per local port, each to `remote_port` behind the server.
std::vector<ForwardNode> items(const std::vector<std::uint16_t>& local_ports, std::uint16_t remote_port) {
    std::vector<ForwardNode> nodes;
    for (std::size_t i = 0; i < local_ports.size(); ++i)
        nodes.push_back(SshForwardItem{
            "f" + std::to_string(i), "item", "s1", {{local_ports[i], std::nullopt, remote_port, std::nullopt}}});
    return nodes;
}

std::vector<std::uint16_t> free_ports(int count) {
    std::vector<std::uint16_t> ports;
    while (ports.size() < static_cast<std::size_t>(count)) {
        auto port = free_port();
        if (std::find(ports.begin(), ports.end(), port) == ports.end()) ports.push_back(port);
    }
    return ports;
}

// Accepts and resets at once, before a byte of the protocol.
std::atomic<int> resets{0};
boost::asio::awaitable<void> reset_at_once(boost::asio::ip::tcp::socket socket) {
    ++resets;
    socket.set_option(boost::asio::socket_base::linger(true, 0));
    socket.close();
    co_return;
}

class ManyForwardsTest : public CommandsTest {
protected:
    void add_connection(SshConnection connection) {
        run([](std::shared_ptr<holvex_desktop::config::project::ActiveProject> p,
               SshConnection c) -> core::awaitable<void> {
            auto inner = co_await p->inner.write();
            inner->connections = {std::move(c)};
        }(project_->get(), std::move(connection)));
    }

    void start(std::vector<ForwardNode> forwards) {
        auto sender = app_->state<fwd::ForwardStatusSender>();
        auto reply = run(fwd::commands::start_forwards(app_, state_, project_, sender, std::move(forwards)));
        ASSERT_TRUE(reply) << reply.error().debug();
    }

    // The status text of every forward that has one, by id.
    std::map<std::string, std::string> statuses() {
        auto copy = run(state_->statuses());
        std::map<std::string, std::string> texts;
        for (const auto& [id, status] : copy)
            texts[id] = boost::json::serialize(holvex_desktop::events::client_forward_status(status));
        return texts;
    }

    // Once every forward has a status.
    std::map<std::string, std::string> all_statuses(std::chrono::seconds limit) {
        std::map<std::string, std::string> texts;
        poll_until([&] { return (texts = statuses()).size() == forward_count; }, limit);
        return texts;
    }
};

TEST_F(ManyForwardsTest, AHundredForwardsOfOneConnectionAllComeUpAndCarryData) {
    SshAgentFixture agent;
    auto key = agent.generate_key("ed25519");
    agent.add(key);
    AgentVariable agent_variable(agent.socket_path());
    auto sshd = SshdServer::start();
    ASSERT_TRUE(sshd) << sshd.error().display();
    (*sshd)->authorize(key.public_line);
    LoopbackServer echo_server(runtime_, forward_ssh::echo);
    add_connection(agent_connection((*sshd)->port()));
    start_pump();

    const auto ports = free_ports(forward_count);
    start(items(ports, echo_server.port()));
    auto texts = all_statuses(std::chrono::seconds(120));
    ASSERT_EQ(texts.size(), static_cast<std::size_t>(forward_count));
    for (const auto& [id, text] : texts) EXPECT_EQ(text, R"({"type":"active"})") << id;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        LocalClient client(ports[i]);
        ASSERT_TRUE(client.connected()) << i;
        const std::string message = "forward " + std::to_string(i);
        client.send(message);
        EXPECT_EQ(client.read(message.size()), message);
    }
    // The server turned none away.
    EXPECT_FALSE(forward_ssh::contains((*sshd)->log(), "past MaxStartups")) << (*sshd)->log();
}

TEST_F(ManyForwardsTest, AServerThatResetsEveryConnectionGivesEachForwardItsConnectionError) {
    resets = 0;
    LoopbackServer resetting(runtime_, reset_at_once);
    add_connection(agent_connection(resetting.port()));
    start_pump();

    start(items(free_ports(forward_count), 1));
    auto texts = all_statuses(std::chrono::seconds(120));
    ASSERT_EQ(texts.size(), static_cast<std::size_t>(forward_count));
    for (const auto& [id, text] : texts)
        EXPECT_TRUE(text.starts_with(R"({"type":"error","error_name":"Connection error","error":"connection error: )"))
            << id << ": " << text;
    // Each set-up was tried again before it became the forward's error.
    EXPECT_EQ(resets.load(), forward_count * (1 + fwd::ssh::connection::max_setup_retries));
}

}  // namespace
}  // namespace holvex::test
