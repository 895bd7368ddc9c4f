// The restart in real processes: holvex-commands takes part in the
// single-instance protocol as the program does, reads its calls from a FIFO
// that the test keeps open, and is restarted by reset_application or by an
// installed update. The restarted process keeps the standard streams, so the
// test goes on talking to it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/local_socket.hpp"
#include "support/holvex_process.hpp"
#include "support/minisign_key.hpp"
#include "support/run_async.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"
#include "support/update_server.hpp"

namespace holvex::test {
namespace {

namespace fs = std::filesystem;

// A connection to the single-instance socket of the programs started in `home`, or -1.
int connect_instance(const HolvexHome& home) {
    const auto found = platform::user_socket_name("dev.holvex.app", home.instance_dir());
    if (!found) return -1;
    const std::string& name = *found;
    const bool abstract = name.starts_with('@');
    const std::string_view path = abstract ? std::string_view(name).substr(1) : std::string_view(name);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + (abstract ? 1 : 0), path.data(), path.size());
    const auto size =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + (abstract ? 1 : 0) + path.size() + (abstract ? 0 : 1));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), size) == 0) return fd;
    ::close(fd);
    return -1;
}

// The process that owns the single-instance socket, if any.
std::optional<pid_t> instance_owner(const HolvexHome& home) {
    const int fd = connect_instance(home);
    if (fd < 0) return std::nullopt;
    std::optional<pid_t> owner;
    ucred peer{};
    socklen_t peer_size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) == 0) owner = peer.pid;
    ::close(fd);
    return owner;
}

// Gone, or a zombie nobody reaps.
bool gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string fields;
    std::getline(stat, fields);
    const auto state = fields.rfind(") ");
    return fields.empty() || (state != std::string::npos && fields[state + 2] == 'Z');
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// holvex-commands (or a copy of it) in a home of its own, its input a FIFO.
class Restarted : public ::testing::Test {
protected:
    void start(const std::string& program, std::vector<std::string> args, std::vector<std::string> env = {}) {
        const auto fifo = home_.path() / "input";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" < \"" + fifo.string() + "\"", program};
        argv.insert(argv.end(), args.begin(), args.end());
        ProcessOptions options = capturing_stdout();
        options.stderr_path = (home_.path() / "stderr").string();
        first_.emplace(home_.command(argv, env), options);
        // Opened without waiting: the reader is there once the shell has opened it.
        ASSERT_TRUE(poll_until([&] {
            input_ = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return input_ >= 0;
        }));
        ::fcntl(input_, F_SETFL, 0);
    }

    void send(const std::string& line) {
        const std::string text = line + "\n";
        ASSERT_EQ(::write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    std::string reply() {
        auto line = first_->read_line(std::chrono::seconds(20));
        return line ? *line : "no reply; standard error: " + read_file(home_.path() / "stderr");
    }

    // The first process ended with status 0 after a restart.
    void expect_first_ended() {
        ASSERT_TRUE(poll_until([&] { return !first_->running(); }, std::chrono::seconds(20)));
        EXPECT_EQ(first_->stop(), 0);
    }

    void TearDown() override {
        if (input_ >= 0) ::close(input_);  // the end of input ends a restarted process
        if (next_ > 0 && !poll_until([&] { return gone(next_); })) ::kill(next_, SIGKILL);
    }

    InstanceSocketLock lock_;
    HolvexHome home_;
    std::optional<Subprocess> first_;
    int input_ = -1;
    pid_t next_ = -1;  // the restarted process: not a child of the test
};

struct Leftovers {
    const char* name;
    bool state;
    bool logs;
};

class ResetApplication : public Restarted, public ::testing::WithParamInterface<Leftovers> {};

TEST_P(ResetApplication, RemovesTheStateAndRestartsIntoTheRunningInstance) {
    const auto data = home_.path() / "data" / "holvex" / "app";
    const auto state = data / "config" / ".state";
    const auto config_dir = home_.config_file().parent_path();
    fs::create_directories(config_dir);
    std::ofstream(home_.config_file())
        << R"({"settings":{"startupUpdateCheck":false,"startupUpdateInstall":false,"enableUnsafeSsh":true}})";
    std::ofstream(config_dir / "default.holvex") << "{}";
    if (GetParam().state) {
        fs::create_directories(state.parent_path());
        std::ofstream(state) << R"({"main":{}})";
    }
    if (GetParam().logs) {
        fs::create_directories(home_.logs_dir());
        std::ofstream(home_.logs_dir() / "app.log.2025-01-01") << "old\n";
    }

    start(HOLVEX_BINARY_DIR "/holvex-commands", {"--instance"});
    const pid_t first = first_->pid();
    ASSERT_TRUE(poll_until([&] { return instance_owner(home_) == first; }));
    send(R"({"id": 1, "cmd": "config_get_settings"})");
    EXPECT_EQ(reply(),
              R"({"id":1,"ok":{"startupUpdateCheck":false,"startupUpdateInstall":false,"enableUnsafeSsh":true}})");

    send(R"({"id": 2, "cmd": "reset_application"})");
    expect_first_ended();
    ASSERT_TRUE(poll_until([&] {
        auto owner = instance_owner(home_);
        if (owner && *owner != first) next_ = *owner;
        return next_ > 0;
    }));
    EXPECT_EQ(read_file("/proc/" + std::to_string(next_) + "/cmdline"),
              std::string(HOLVEX_BINARY_DIR "/holvex-commands") + '\0' + "--instance" + '\0');
    // The new process started without settings, window state or logs.
    send(R"({"id": 3, "cmd": "config_get_settings"})");
    EXPECT_EQ(reply(),
              R"({"id":3,"ok":{"startupUpdateCheck":true,"startupUpdateInstall":true,"enableUnsafeSsh":false}})");
    EXPECT_FALSE(fs::exists(state));
    EXPECT_FALSE(fs::exists(home_.logs_dir()));
    EXPECT_EQ(read_file(config_dir / "default.holvex"), "{}");
}

INSTANTIATE_TEST_SUITE_P(Cases, ResetApplication,
                         ::testing::Values(Leftovers{"AllThree", true, true},
                                           Leftovers{"OnlyTheSettings", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Restarted, AnInstalledUpdateReplacesTheRunningExecutableAndStartsIt) {
    MinisignKey key;
    UpdateServer server;
    // The new version records how it was started and what its descriptors are.
    const auto record = home_.path() / "started";
    const auto descriptors = home_.path() / "descriptors";
    const std::string package = "#!/bin/sh\nfor f in /proc/$$/fd/*; do readlink \"$f\"; done > '" +
                                descriptors.string() + "'\nprintf '[%s]' \"$0\" \"$@\" > '" + record.string() +
                                ".new' && mv '" + record.string() + ".new' '" + record.string() + "'\n";
    server.reply("/package", UpdateReply::text(package));
    server.reply("/latest",
                 UpdateReply::text(boost::json::serialize(boost::json::object{
                     {"version", "99.0.0"}, {"url", server.url("/package")}, {"signature", key.sign(package)}})));
    const auto program = home_.path() / "app" / "holvex-commands";
    fs::create_directories(program.parent_path());
    fs::copy_file(HOLVEX_BINARY_DIR "/holvex-commands", program);
    const auto mode = fs::status(program).permissions();

    const std::vector<std::string> args{"--instance", "--update-endpoint", server.url("/latest"), "--update-key",
                                        key.public_key_base64()};
    start(program.string(), args, {"SSL_CERT_FILE=" + server.ca_file().string()});
    ASSERT_TRUE(poll_until([&] { return instance_owner(home_) == first_->pid(); }));
    // A client of the instance stays connected: its socket must not pass to the new version.
    const int client = connect_instance(home_);
    send(R"({"id": 1, "cmd": "install_update"})");
    EXPECT_EQ(reply(), R"({"id":1,"ok":null})");
    expect_first_ended();
    ASSERT_TRUE(poll_until([&] { return fs::exists(record); }, std::chrono::seconds(20)));
    std::string expected = "[" + program.string() + "]";
    for (const auto& arg : args) expected += "[" + arg + "]";
    EXPECT_EQ(read_file(record), expected);
    // Only files: no socket or event descriptor of the old process.
    const auto open = read_file(descriptors);
    EXPECT_EQ(open.find("socket:"), std::string::npos) << open;
    EXPECT_EQ(open.find("anon_inode:"), std::string::npos) << open;
    EXPECT_EQ(read_file(program), package);
    EXPECT_EQ(fs::status(program).permissions(), mode);
    ::close(client);
    EXPECT_EQ(instance_owner(home_), std::nullopt);  // released, and the new version does not take it
}

}  // namespace
}  // namespace holvex::test
