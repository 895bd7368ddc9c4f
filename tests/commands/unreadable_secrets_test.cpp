// Stored secrets that cannot be read on this machine (the key file is gone,
// as when the settings folder is synced but the local data folder is not),
// through the project commands, against a real sshd and the test Kubernetes
// API server.

#include <boost/json/parse.hpp>
#include <fstream>

#include "commands_fixture.hpp"
#include "support/kube_api_server.hpp"
#include "support/sshd_server.hpp"
#include "util.hpp"

namespace holvex::test {
namespace {

namespace fs = std::filesystem;

std::string read_project_file(const fs::path& path) {
    return holvex_desktop::util::read_text_file(path).value();
}

// A project as an older file holds it: the secrets in clear.
std::string clear_project(std::uint16_t sshd_port, const std::string& kubeconfig) {
    boost::json::object hop{{"host", "127.0.0.1"},
                            {"port", sshd_port},
                            {"user", "root"},
                            {"authentication", {{"type", "password"}, {"password", "s3cret-pw"}}}};
    boost::json::array connections{
        {{"type", "ssh"}, {"id", "s"}, {"name", "server"}, {"connections", boost::json::array{hop}}},
        {{"type", "kubernetes"},
         {"id", "k"},
         {"name", "cluster"},
         {"config", {{"type", "yaml"}, {"yaml", kubeconfig}}}}};
    return boost::json::serialize(boost::json::object{{"connections", connections}});
}

using UnreadableSecrets = CommandsTest;

TEST_F(UnreadableSecrets, AreKeptUnchangedAndNeverSent) {
    auto sshd = SshdServer::start();
    ASSERT_TRUE(sshd) << sshd.error().display();
    KubeApiServer cluster;
    cluster.add_token_user("admin-token", "admin");
    const auto path = dir_ / "work.holvex";
    std::ofstream(path) << clear_project((*sshd)->port(), cluster.kubeconfig_for_token("admin-token"));
    const auto change_project = [&] {
        return call("config_change_project", R"({"projectPath":")" + path.string() + R"(","newProject":false})");
    };
    // The form as the front end got it, handed back unchanged.
    const auto set_project = [&](const std::string& reply) {
        return call("config_set_project", R"({"clientProject":)" + reply.substr(3) + "}");
    };

    // Saving seals both secrets.
    const auto clear_form = change_project();
    ASSERT_EQ(set_project(clear_form), "ok null");
    const auto sealed = read_project_file(path);
    for (const char* secret : {"s3cret-pw", "admin-token"}) EXPECT_EQ(sealed.find(secret), std::string::npos);
    const auto sealed_value = boost::json::parse(sealed);
    const auto& sealed_connections = sealed_value.at("connections").as_array();
    const auto sealed_password =
        sealed_connections[0].at("connections").at(0).at("authentication").at("protectedPassword");
    const auto sealed_yaml = sealed_connections[1].at("config").at("protectedYaml");

    ASSERT_TRUE(fs::remove(holvex_desktop::util::protection_key_path()));

    // The front end gets the protected texts, never as a password or YAML.
    const auto form = change_project();
    ASSERT_TRUE(form.starts_with("ok ")) << form;
    const auto form_value = boost::json::parse(form.substr(3));
    const auto& connections = form_value.at("connections").as_array();
    EXPECT_EQ(connections[0].at("connections").at(0).at("authentication"),
              (boost::json::object{{"type", "password"}, {"protectedPassword", sealed_password}}));
    EXPECT_EQ(connections[1].at("config"), (boost::json::object{{"type", "yaml"}, {"protectedYaml", sealed_yaml}}));

    // Saved back unchanged, the file is the same to the byte.
    ASSERT_EQ(set_project(form), "ok null");
    EXPECT_EQ(read_project_file(path), sealed);

    // Using them fails before anything reaches a server.
    const auto validate = [&](const boost::json::value& connection) {
        return call("validate_connection", boost::json::serialize(boost::json::object{{"connection", connection}}));
    };
    EXPECT_EQ(
        validate(connections[0]),
        R"(err "the stored password of root@127.0.0.1 cannot be read on this machine and must be entered again")");
    EXPECT_EQ(validate(connections[1]),
              R"(err "the stored kubeconfig YAML cannot be read on this machine and must be entered again")");
    EXPECT_EQ((*sshd)->log().find("Connection from"), std::string::npos) << (*sshd)->log();
    EXPECT_TRUE(cluster.requests().empty());
    // The log would show a connection: a password entered in the form reaches sshd.
    auto entered = form_value;
    entered.at("connections").as_array()[0].at("connections").as_array()[0].at("authentication") = {
        {"type", "password"}, {"password", "entered again"}};
    EXPECT_EQ(validate(entered.at("connections").at(0)), R"(err "Failed to connect")");
    EXPECT_NE((*sshd)->log().find("Connection from"), std::string::npos);

    // Once entered again, the password is sealed anew and the YAML left as it was.
    ASSERT_EQ(set_project("ok " + boost::json::serialize(entered)), "ok null");
    const auto resealed = boost::json::parse(read_project_file(path));
    const auto& resealed_connections = resealed.at("connections").as_array();
    EXPECT_NE(resealed_connections[0].at("connections").at(0).at("authentication").at("protectedPassword"),
              sealed_password);
    EXPECT_EQ(resealed_connections[1].at("config").at("protectedYaml"), sealed_yaml);
    const auto reloaded = boost::json::parse(change_project().substr(3));
    EXPECT_EQ(reloaded.at("connections").at(0).at("connections").at(0).at("authentication"),
              (boost::json::object{{"type", "password"}, {"password", "entered again"}}));
}

}  // namespace
}  // namespace holvex::test
