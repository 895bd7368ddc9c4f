// Whole scenarios through holvex-commands, driven line by line by a small
// Python driver that checks every reply.

#include <gtest/gtest.h>

#include <fstream>

#include "forward_ssh/forward_ssh_fixture.hpp"
#include "support/kube_api_server.hpp"
#include "support/ssh_agent_fixture.hpp"
#include "support/sshd_server.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace holvex::test {
namespace {

// Runs holvex-commands under the Python driver for one named scenario; the test passes only when
// the driver exits with 0.
class RunnerTest : public ::testing::Test {
protected:
    // Arguments after the scenario name go to the driver as given; stderr is merged so a failure
    // shows the program's and the driver's output together, and the run is limited to 60 seconds.
    RunResult drive(const std::string& scenario, std::vector<std::string> args, std::vector<std::string> env = {}) {
        std::vector<std::string> argv{"/usr/bin/python3", HOLVEX_SOURCE_DIR "/tests/commands/runner_driver.py",
                                      HOLVEX_BINARY_DIR "/holvex-commands", scenario};
        argv.insert(argv.end(), args.begin(), args.end());
        ProcessOptions options;
        options.merge_stderr = true;
        // HOME and the XDG directories point into the temporary home, so settings, projects and
        // logs are written there.
        options.extra_env = {"HOME=" + home_.path().string(), "XDG_CONFIG_HOME=" + (home_ / "config").string(),
                             "XDG_DATA_HOME=" + (home_ / "data").string()};
        options.extra_env.insert(options.extra_env.end(), env.begin(), env.end());
        return run_process(argv, {}, options, std::chrono::seconds(60));
    }

    // Each call overwrites the same project.holvex in the temporary home and returns its path for
    // the driver.
    std::string write_project(const std::string& text) {
        auto path = home_ / "project.holvex";
        std::ofstream(path) << text;
        return path.string();
    }

    TempDir home_{"holvex-runner"};
};

TEST_F(RunnerTest, SettingsProjectsAndForwardsThatCannotRun) {
    auto result = drive("commands", {write_project("{}")});
    EXPECT_EQ(result.exit_code, 0) << result.output;
}

// SSH forwards against a real sshd, with the key in a real ssh-agent: start,
// keep, fail, validate, and stop by a project change.
TEST_F(RunnerTest, SshForwardsEndToEnd) {
    // The key lives only in the agent; sshd authorizes its public line, and the driver's process
    // reaches the agent through SSH_AUTH_SOCK.
    SshAgentFixture agent;
    auto key = agent.generate_key("ed25519");
    agent.add(key);
    auto sshd = SshdServer::start();
    ASSERT_TRUE(sshd) << sshd.error().display();
    (*sshd)->authorize(key.public_line);
    // The driver gets the project path and then the sshd port.
    auto result =
        drive("ssh", {write_project("{}"), std::to_string((*sshd)->port())}, {"SSH_AUTH_SOCK=" + agent.socket_path()});
    EXPECT_EQ(result.exit_code, 0) << result.output;
}

// A Kubernetes forward to a pod behind a service of the test API server,
// whose port-forward reaches a local echo server.
TEST_F(RunnerTest, KubernetesForwardsEndToEnd) {
    namespace bj = boost::json;
    core::Runtime runtime{2, 1};
    forward_ssh::LoopbackServer backend(runtime, forward_ssh::echo);
    KubeApiServer server;
    server.add_namespace("default");
    server.add_token_user("admin-token", "admin");
    // The viewer user is given only the listing of services in default, so the scenario has a
    // second, narrower kubeconfig to use.
    server.add_token_user("viewer-token", "viewer", {Permission{"list", Resource::services, "default"}});
    // Service web maps port 80 to target port 8080 and selects pods labelled app=web.
    server.put(
        Resource::services,
        bj::object{
            {"metadata", bj::object{{"name", "web"}, {"namespace", "default"}}},
            {"spec", bj::object{
                         {"selector", bj::object{{"app", "web"}}},
                         {"ports", bj::array{bj::object{
                                       {"name", "http"}, {"protocol", "TCP"}, {"port", 80}, {"targetPort", 8080}}}}}}});
    // Pod web-1 carries the label app=web, exposes 8080 and is Running, so the service's selector
    // and target port lead to it.
    server.put(
        Resource::pods,
        bj::object{{"metadata",
                    bj::object{{"name", "web-1"}, {"namespace", "default"}, {"labels", bj::object{{"app", "web"}}}}},
                   {"spec", bj::object{{"containers",
                                        bj::array{bj::object{{"name", "main"},
                                                             {"ports", bj::array{bj::object{{"containerPort", 8080},
                                                                                            {"protocol", "TCP"}}}}}}}}},
                   {"status", bj::object{{"phase", "Running"}}}});
    // The API server's port-forward to web-1:8080 is sent to the local echo backend.
    server.set_pod_backend("default", "web-1", 8080, backend.port());
    const auto admin = home_ / "admin.yaml";
    const auto viewer = home_ / "viewer.yaml";
    std::ofstream(admin) << server.kubeconfig_for_token("admin-token");
    std::ofstream(viewer) << server.kubeconfig_for_token("viewer-token");
    // The driver gets the project path, then the admin and viewer kubeconfig paths.
    auto result = drive("kubernetes", {write_project("{}"), admin.string(), viewer.string()});
    EXPECT_EQ(result.exit_code, 0) << result.output;
}

}  // namespace
}  // namespace holvex::test
