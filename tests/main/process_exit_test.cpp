// The executable run as a process: what it prints and how it ends.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "support/holvex_process.hpp"

namespace fs = std::filesystem;
using holvex::test::HolvexHome;
using holvex::test::run_holvex;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// One SSH connection per way its session can be refused, and one Kubernetes
// connection.
constexpr const char* project_json = R"({"connections":[
 {"type":"ssh","id":"empty","name":"E","connections":[]},
 {"type":"ssh","id":"dash-user","name":"D","connections":[{"host":"h","user":"-oProxyCommand=x","authentication":{"type":"sshagent"}}]},
 {"type":"ssh","id":"dash-host","name":"D","connections":[{"host":"-oProxyCommand=x","user":"u","authentication":{"type":"sshagent"}}]},
 {"type":"ssh","id":"ok","name":"O","connections":[{"host":"127.0.0.1","user":"u","authentication":{"type":"sshagent"}}]},
 {"type":"ssh","id":"locked","name":"L","connections":[{"host":"h","user":"u","authentication":{"type":"password","protectedPassword":"AQID"}}]},
 {"type":"kubernetes","id":"kube","name":"K","config":{"type":"infer"}}]})";

}  // namespace

TEST(ProcessExit, ParserOutcomes) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"--help"}, 0, "holvex - ssh & k8s tunnels made easy", ""},
        {{"ssh", "--help"}, 0, "the SSH session ID", ""},
        {{"--version"}, 0, "holvex-desktop " HOLVEX_VERSION, ""},
        {{"-V"}, 0, "holvex-desktop " HOLVEX_VERSION, ""},
        {{"ssh"}, 2, "", "--connection is required"},
        {{"foo"}, 2, "", "foo"},
        {{"link"}, 2, "", "LINK is required"},
        {{"--project"}, 2, "", "--project"},
    };
    HolvexHome home;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
        const auto run = run_holvex(home, c.args);
        EXPECT_EQ(run.exit_code, c.status);
        if (c.out.empty())
            EXPECT_EQ(run.out, "");
        else
            EXPECT_THAT(run.out, HasSubstr(c.out));
        if (c.err.empty())
            EXPECT_EQ(run.err, "");
        else
            EXPECT_THAT(run.err, HasSubstr(c.err));
    }
    // The parser ends the process before anything else runs: no settings file.
    EXPECT_FALSE(fs::exists(home.config_file()));
}

TEST(ProcessExit, ErrorsOfTheMainRoutineEndWithStatusOne) {
    const std::string no_display =
        "Error: error while running application\n\nCaused by:\n    0: cannot open the display\n"
        "    1: neither DISPLAY nor WAYLAND_DISPLAY is set\n";
    HolvexHome home;
    const auto project = home.write_project("p.holvex", project_json);
    const auto missing = home.path() / "missing.holvex";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"--project", project.string()}, no_display},
        {{"--project", missing.string()}, "Error: project config does not exist\n"},
        {{"--project", missing.string(), "ssh", "--connection", "ok"}, "Error: project config does not exist\n"},
        // The settings' active project (the default file) does not exist either.
        {{"ssh", "--connection", "ok"}, "Error: project config does not exist\n"},
        {{"--project", project.string(), "ssh", "--connection", "nope"},
         "Error: connection for ssh forward not found\n"},
        {{"--project", project.string(), "ssh", "--connection", "kube"},
         "Error: connection for ssh forward not found\n"},
        {{"--project", project.string(), "ssh", "--connection", "empty"}, "Error: no connections\n"},
        {{"--project", project.string(), "ssh", "-c", "dash-user"},
         "Error: the connection's user or host begins with \"-\""},
        {{"--project", project.string(), "ssh", "-c", "dash-host"},
         "Error: the connection's user or host begins with \"-\""},
        // The stored password cannot be read here: ssh is not started.
        {{"--project", project.string(), "ssh", "-c", "locked"},
         "Error: the stored password of u@h cannot be read on this machine and must be entered again\n"},
        // Standard input and output are no terminal here: the console's size cannot be read.
        {{"--project", project.string(), "ssh", "-c", "ok"}, "Error: Inappropriate ioctl for device\n"},
        // The tests run without a display. Last: it creates the active project.
        {{}, no_display},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        const auto run = run_holvex(home, c.args);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_THAT(run.err, StartsWith(c.err));
        EXPECT_EQ(run.out, "");
    }
    EXPECT_FALSE(fs::exists(missing));
    // The settings are loaded (and so written) also when --project is given.
    EXPECT_TRUE(fs::exists(home.config_file()));
}

TEST(ProcessExit, ErrorCausesFollowTheMessage) {
    HolvexHome home;
    // An unparsable settings file that cannot be backed up: folders stand
    // where its backup would go in the next minute.
    fs::create_directories(home.config_file().parent_path());
    std::ofstream(home.config_file()) << "{";
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    for (auto second = now - 1; second < now + 60; ++second)
        fs::create_directories(home.config_file().string() + ".backup-" + std::to_string(second));
    const auto run = run_holvex(home, {"ssh", "--connection", "x"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_THAT(run.err, StartsWith("Error: could not replace the unparsable config file, left it unchanged\n\n"
                                    "Caused by:\n    0: could not backup file\n    1: "));
}

// Standard output whose reader has gone (a pager that quit, a closed
// terminal): writing to it fails, and the process still ends normally.
TEST(ProcessExit, AClosedStandardOutputDoesNotKillTheProcess) {
    HolvexHome home;
    holvex::test::InstanceSocketLock lock;
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ::close(out[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // Whatever this test process does with SIGPIPE, the child starts with the default.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &pipe_signal);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    auto command = home.command({holvex::test::holvex_executable(), "--help"});
    std::vector<char*> argv;
    for (auto& arg : command) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(out[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
