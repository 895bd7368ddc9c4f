// The `ssh` subcommand run in a real terminal of the test against a real SSH
// server that asks for a password: the executable runs the system's ssh
// client inside its own pseudo-terminal and relays between the two.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "cli/ssh.hpp"
#include "support/asyncssh_server_fixture.hpp"
#include "support/holvex_process.hpp"
#include "support/sshd_server.hpp"
#include "support/system_user.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using holvex::test::AsyncsshServer;
using holvex::test::HolvexHome;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using Clock = std::chrono::steady_clock;

// A process of the test running in a terminal of the test: the test is the
// terminal, reading what the process writes and typing into it.
class TerminalProcess {
public:
    TerminalProcess(const std::vector<std::string>& argv, std::uint16_t cols, std::uint16_t rows) {
        winsize ws{};
        ws.ws_col = cols;
        ws.ws_row = rows;
        if (::openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty failed");
        ::tcgetattr(slave_, &initial_mode_);
        std::vector<std::string> args = argv;
        std::vector<char*> pointers;
        for (auto& a : args) pointers.push_back(a.data());
        pointers.push_back(nullptr);
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);
            ::setsid();
            ::ioctl(slave_, TIOCSCTTY, 0);
            ::dup2(slave_, STDIN_FILENO);
            ::dup2(slave_, STDOUT_FILENO);
            ::dup2(slave_, STDERR_FILENO);
            ::close(master_);
            ::close(slave_);
            ::execvp(pointers[0], pointers.data());
            ::_exit(127);
        }
    }
    ~TerminalProcess() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(master_);
        ::close(slave_);
    }

    // The terminal's settings before the process started.
    const termios& initial_mode() const { return initial_mode_; }

    // The terminal's settings as the process sees them.
    termios mode() const {
        termios t{};
        ::tcgetattr(slave_, &t);
        return t;
    }

    void type(std::string_view bytes) {
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }

    void resize(std::uint16_t cols, std::uint16_t rows) {
        winsize ws{};
        ws.ws_col = cols;
        ws.ws_row = rows;
        ::ioctl(master_, TIOCSWINSZ, &ws);
    }

    // Reads until `text` has been written `times` times in all; false after `limit`.
    bool wait_for(std::string_view text, int times = 1, std::chrono::milliseconds limit = 15s) {
        const auto deadline = Clock::now() + limit;
        while (count(text) < times) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0 || !read_some(left)) return false;
        }
        return true;
    }

    // Waits for the process to end and gives its exit status (-1 when killed or still running).
    int wait_exit(std::chrono::milliseconds limit = 15s) {
        const auto deadline = Clock::now() + limit;
        while (!status_ && Clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = status;
                break;
            }
            read_some(10ms);
        }
        if (!status_ || !WIFEXITED(*status_)) return -1;
        return WEXITSTATUS(*status_);
    }

    const std::string& output() const { return output_; }

private:
    int count(std::string_view text) const {
        int n = 0;
        for (auto at = output_.find(text); at != std::string::npos; at = output_.find(text, at + text.size())) ++n;
        return n;
    }

    bool read_some(std::chrono::milliseconds limit) {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
        char chunk[4096];
        const ssize_t n = ::read(master_, chunk, sizeof chunk);
        if (n <= 0) return false;
        output_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    int master_ = -1;
    int slave_ = -1;
    termios initial_mode_{};
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::string output_;
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string hex_of(std::string_view text) {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : text) hex += {digits[c >> 4], digits[c & 15]};
    return hex;
}

holvex::test::AsyncsshServerOptions interactive_server(std::string auth) {
    holvex::test::AsyncsshServerOptions options;
    options.auth = std::move(auth);
    options.interactive = true;
    return options;
}

// The home of the executable, and on PATH an `ssh` that records its
// arguments and the descriptors it was started with, then runs the system's
// client with a configuration of the test (no host-key records, no keys, no
// agent), so that nothing of the user's own ~/.ssh is touched.
class SshClientHome {
public:
    explicit SshClientHome(const std::string& log_level) {
        fs::create_directories(home.path() / "bin");
        const auto config = home.path() / "ssh_config";
        std::ofstream(config) << "Host *\n  StrictHostKeyChecking no\n  UserKnownHostsFile /dev/null\n"
                                 "  GlobalKnownHostsFile /dev/null\n  LogLevel "
                              << log_level << "\n  IdentityAgent none\n  IdentityFile /dev/null\n  ControlMaster no\n";
        const auto wrapper = home.path() / "bin" / "ssh";
        std::ofstream(wrapper) << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > '"
                               << args_file().string()
                               << "'\nexec sh -c '(ls /proc/$$/fd) > \"$0\"; exec /usr/bin/ssh -F \"" << config.string()
                               << "\" \"$@\"' '" << fds_file().string() << "' \"$@\"\n";
        fs::permissions(wrapper, fs::perms::owner_all);
    }

    fs::path args_file() const { return home.path() / "ssh-args"; }
    fs::path fds_file() const { return home.path() / "ssh-fds"; }

    // The executable's `ssh` subcommand for connection "c1" of `project`, in a terminal of 80 x 24.
    std::unique_ptr<TerminalProcess> start(const fs::path& project) const {
        const std::string path =
            (home.path() / "bin").string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
        return std::make_unique<TerminalProcess>(home.command({holvex::test::holvex_executable(), "--project",
                                                               project.string(), "ssh", "--connection", "c1"},
                                                              {"PATH=" + path}),
                                                 80, 24);
    }

    HolvexHome home;
};

// A project of one SSH connection "c1" whose first hop is `first_hop` (JSON).
fs::path project_with_hop(const HolvexHome& home, const std::string& first_hop) {
    return home.write_project("p.holvex",
                              R"({"connections":[{"type":"ssh","id":"c1","name":"S","connections":[)" + first_hop + R"(,
        {"host":"second-hop","user":"other","authentication":{"type":"sshagent"}}]}]})");
}

// The asyncssh server of the test as the first hop of "c1".
class SshSession : public ::testing::Test {
protected:
    virtual holvex::test::AsyncsshServerOptions server_options() const { return interactive_server("password"); }
    virtual std::string client_log_level() const { return "ERROR"; }

    void SetUp() override {
        server = std::make_unique<AsyncsshServer>(server_options());
        client = std::make_unique<SshClientHome>(client_log_level());
    }

    fs::path args_file() const { return client->args_file(); }

    fs::path project_with(const std::string& authentication) const {
        return project_with_hop(client->home, R"({"host":"127.0.0.1","port":)" + std::to_string(server->port()) +
                                                  R"(,"user":"tester","authentication":)" + authentication + "}");
    }

    std::unique_ptr<TerminalProcess> start(const fs::path& project) { return client->start(project); }

    holvex::test::InstanceSocketLock lock;
    std::unique_ptr<AsyncsshServer> server;
    std::unique_ptr<SshClientHome> client;
};

bool same_mode(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag && a.c_cflag == b.c_cflag;
}

}  // namespace

TEST_F(SshSession, TypesTheStoredPasswordOnceAndRelaysKeysAndResizes) {
    auto terminal = start(project_with(R"({"type":"password","password":"secret"})"));
    const termios before = terminal->initial_mode();
    ASSERT_TRUE(before.c_lflag & ECHO);

    // One password attempt, the stored one, and the session on a terminal of the console's size.
    ASSERT_TRUE(terminal->wait_for("READY 80 24 AUTH 1\r\n")) << terminal->output();
    EXPECT_EQ(read_file(args_file()),
              "[-o][PubkeyAuthentication=no][-o][PreferredAuthentications=password,keyboard-interactive][-p][" +
                  std::to_string(server->port()) + "][tester@127.0.0.1]");
    // Nothing of the executable (its instance socket, its runtime) reaches the client.
    EXPECT_EQ(read_file(client->fds_file()), "0\n1\n2\n");
    const termios during = terminal->mode();
    EXPECT_FALSE(during.c_lflag & (ECHO | ICANON | ISIG));

    terminal->type("\x03");
    EXPECT_TRUE(terminal->wait_for("GOT 03\r\n")) << terminal->output();
    terminal->type("\x1b[A");
    EXPECT_TRUE(terminal->wait_for("GOT 1b5b41\r\n")) << terminal->output();

    terminal->resize(100, 30);
    EXPECT_TRUE(terminal->wait_for("WINCH 100 30\r\n")) << terminal->output();

    terminal->type("q");
    EXPECT_EQ(terminal->wait_exit(), 0) << terminal->output();
    EXPECT_TRUE(same_mode(terminal->mode(), before));
    // Typed into the client's input only: never shown, never sent again.
    EXPECT_THAT(terminal->output(), Not(HasSubstr("secret")));
    EXPECT_THAT(terminal->output(), Not(HasSubstr(hex_of("secret"))));
}

TEST_F(SshSession, ASecondPromptIsLeftToTheUser) {
    auto terminal = start(project_with(R"({"type":"password","password":"wrong"})"));
    const termios before = terminal->initial_mode();
    ASSERT_TRUE(terminal->wait_for("password:", 2)) << terminal->output();
    // Nothing more is typed for the user.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(terminal->wait_for("password:", 3, 200ms));
    terminal->type("secret\r");
    ASSERT_TRUE(terminal->wait_for("READY 80 24 AUTH 2\r\n")) << terminal->output();
    terminal->type("q");
    EXPECT_EQ(terminal->wait_exit(), 0) << terminal->output();
    EXPECT_TRUE(same_mode(terminal->mode(), before));
    EXPECT_THAT(terminal->output(), Not(HasSubstr("secret")));
}

TEST_F(SshSession, AnAgentHopGetsOnlyItsPortAndUserAtHostAndNothingTyped) {
    auto terminal = start(project_with(R"({"type":"sshagent"})"));
    // No key and no agent: the client falls back to asking for the password.
    ASSERT_TRUE(terminal->wait_for("password:")) << terminal->output();
    EXPECT_EQ(read_file(args_file()), "[-p][" + std::to_string(server->port()) + "][tester@127.0.0.1]");
    EXPECT_FALSE(terminal->wait_for("password:", 2, 500ms));
    terminal->type("secret\r");
    ASSERT_TRUE(terminal->wait_for("READY 80 24 AUTH 1\r\n")) << terminal->output();
    terminal->type("q");
    EXPECT_EQ(terminal->wait_exit(), 0) << terminal->output();
}

TEST_F(SshSession, AnErrorBeforeTheSessionLeavesTheTerminalAlone) {
    auto terminal = start(client->home.write_project("p.holvex", R"({"connections":[]})"));
    const termios before = terminal->initial_mode();
    EXPECT_EQ(terminal->wait_exit(), 1);
    terminal->wait_for("\n", 1, 1s);
    EXPECT_EQ(terminal->output(), "Error: connection for ssh forward not found\r\n");
    EXPECT_TRUE(same_mode(terminal->mode(), before));
    EXPECT_FALSE(fs::exists(args_file()));
}

class SshSessionWithoutAuthentication : public SshSession {
protected:
    holvex::test::AsyncsshServerOptions server_options() const override { return interactive_server("none"); }
};

TEST_F(SshSessionWithoutAuthentication, NoPromptNoPasswordTyped) {
    auto terminal = start(project_with(R"({"type":"password","password":"secret"})"));
    ASSERT_TRUE(terminal->wait_for("READY 80 24 AUTH 0\r\n")) << terminal->output();
    terminal->type("q");
    EXPECT_EQ(terminal->wait_exit(), 0) << terminal->output();
    // The only bytes the session received are the ones typed here.
    EXPECT_EQ(terminal->output(), "READY 80 24 AUTH 0\r\nGOT 71\r\n");
}

class SshSessionWithBanner : public SshSession {
protected:
    holvex::test::AsyncsshServerOptions server_options() const override {
        auto options = interactive_server("password");
        options.banner = "Password rules: change yours every 90 days.\r\n";
        return options;
    }
    // The client shows banners only at this level.
    std::string client_log_level() const override { return "INFO"; }
};

TEST_F(SshSessionWithBanner, ABannerThatMentionsAPasswordGetsNothingTyped) {
    auto terminal = start(project_with(R"({"type":"password","password":"secret"})"));
    // Typed at the banner, the password would be lost (the client discards what
    // was typed before it asks) and the real prompt left unanswered.
    ASSERT_TRUE(terminal->wait_for("READY 80 24 AUTH 1\r\n")) << terminal->output();
    EXPECT_THAT(terminal->output(), HasSubstr("Password rules: change yours every 90 days."));
    terminal->type("q");
    EXPECT_EQ(terminal->wait_exit(), 0) << terminal->output();
}

// A real sshd on a port of its own and an account of the machine with a
// password, behind a banner that mentions the password.
TEST(SshSessionThroughSshd, APasswordHopOnItsOwnPortLogsIn) {
    holvex::test::InstanceSocketLock lock;
    holvex::test::SystemUser user;
    SshClientHome client("INFO");
    const auto banner = client.home.path() / "banner";
    std::ofstream(banner) << "Password changes are due: keep your password safe.\n";
    auto sshd = holvex::test::SshdServer::start({.extra_config = {"Banner " + banner.string()}});
    ASSERT_TRUE(sshd) << sshd.error().display();
    const auto port = std::to_string((*sshd)->port());
    auto terminal = client.start(project_with_hop(
        client.home, R"({"host":"127.0.0.1","port":)" + port + R"(,"user":")" + user.name() +
                         R"(","authentication":{"type":"password","password":")" + user.password() + R"("}})"));
    ASSERT_TRUE(terminal->wait_for("Password changes are due")) << terminal->output();
    // The shell's prompt: typed before it, the command could be taken for the password.
    ASSERT_TRUE(terminal->wait_for("$ ")) << terminal->output() << (*sshd)->log();
    terminal->type("echo LOGGED-IN-$((6 * 7))\r");
    ASSERT_TRUE(terminal->wait_for("LOGGED-IN-42")) << terminal->output() << (*sshd)->log();
    terminal->type("exit\r");
    EXPECT_EQ(terminal->wait_exit(), 0) << terminal->output();
    EXPECT_THAT(read_file(client.args_file()), HasSubstr("[-p][" + port + "]"));
    EXPECT_THAT((*sshd)->log(), HasSubstr("Accepted password for " + user.name()));
    EXPECT_THAT(terminal->output(), Not(HasSubstr(user.password())));
}

TEST(SshSessionParts, PasswordPrompts) {
    using holvex_desktop::cli::ssh::is_password_prompt;
    EXPECT_TRUE(is_password_prompt("tester@127.0.0.1's password: "));
    EXPECT_TRUE(is_password_prompt("Password:"));
    EXPECT_TRUE(is_password_prompt("asswor"));
    // The prompt is what the client prints last: a banner line before it does not matter.
    EXPECT_TRUE(is_password_prompt("Password rules apply.\r\ntester@host's password: "));
    EXPECT_FALSE(is_password_prompt("Password rules apply.\r\n"));
    EXPECT_FALSE(is_password_prompt("Your password expires soon.\r\nLast login: today\r\n$ "));
    EXPECT_FALSE(is_password_prompt("PASSWORD: "));
    EXPECT_FALSE(is_password_prompt("pass"));
    EXPECT_FALSE(is_password_prompt("word: "));
}
