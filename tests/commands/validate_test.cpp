// validate_connection through the dispatcher, against a real sshd with the
// key in a real ssh-agent, and against the test Kubernetes API server.

#include <cstdlib>

#include "commands_fixture.hpp"
#include "model/kubernetes.hpp"
#include "support/kube_api_server.hpp"
#include "support/ssh_agent_fixture.hpp"
#include "support/sshd_server.hpp"

namespace holvex::test {
namespace {

namespace kubernetes = holvex_desktop::forward::kubernetes;
using holvex_desktop::client::Connection;

std::string argument(const Connection& connection) {
    boost::json::object args;
    args["connection"] = core::json::encode_value(connection);
    return boost::json::serialize(args);
}

std::string ssh_connection(const std::string& hops) {
    return R"({"connection":{"type":"ssh","id":"s","name":"s","connections":[)" + hops + "]}}";
}

std::string agent_hop(std::uint16_t port) {
    return R"({"host":"127.0.0.1","port":)" + std::to_string(port) +
           R"(,"user":"root","authentication":{"type":"sshagent"}})";
}

std::string password_hop(std::uint16_t port) {
    return R"({"host":"127.0.0.1","port":)" + std::to_string(port) +
           R"(,"user":"root","authentication":{"type":"password","password":"wrong"}})";
}

// known_hosts goes to the fixture's home folder.
using ValidateTest = CommandsTest;

struct AgentVariable {
    // This overwrites SSH_AUTH_SOCK for this object's lifetime. The destructor unsets it and does
    // not restore an earlier value.
    explicit AgentVariable(const std::string& path) { ::setenv("SSH_AUTH_SOCK", path.c_str(), 1); }
    ~AgentVariable() { ::unsetenv("SSH_AUTH_SOCK"); }
};

TEST_F(ValidateTest, SshReplies) {
    EXPECT_EQ(call("validate_connection", ssh_connection("")), R"(err "No connections")");

    SshAgentFixture agent;
    auto key = agent.generate_key("ed25519");
    agent.add(key);
    AgentVariable agent_variable(agent.socket_path());
    auto sshd = SshdServer::start();
    ASSERT_TRUE(sshd) << sshd.error().display();
    (*sshd)->authorize(key.public_line);
    const auto port = (*sshd)->port();

    EXPECT_EQ(call("validate_connection", ssh_connection(agent_hop(port))), "ok null");
    // The second hop, reached through the first, refuses its password.
    EXPECT_EQ(call("validate_connection", ssh_connection(agent_hop(port) + "," + password_hop(port))),
              R"(err "Failed to connect")");
}

TEST_F(ValidateTest, KubernetesListsNamespaces) {
    KubeApiServer server;
    server.add_token_user("admin-token", "admin");
    // This grant is deliberately narrow: it does not cover listing namespaces, which validation
    // needs.
    server.add_token_user("viewer-token", "viewer", {Permission{"list", Resource::services, "team"}});
    server.add_namespace("team");
    auto connection = [&](const std::string& token) {
        return argument(kubernetes::KubernetesConnection{"k", "cluster",
                                                         kubernetes::YamlConfig{server.kubeconfig_for_token(token)}});
    };
    EXPECT_EQ(call("validate_connection", connection("admin-token")), "ok null");
    EXPECT_EQ(
        call("validate_connection", connection("viewer-token")),
        R"(err "namespaces is forbidden: User \"viewer\" cannot list resource \"namespaces\" in API group \"\" at the cluster scope")");
}

}  // namespace
}  // namespace holvex::test
