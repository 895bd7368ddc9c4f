#include "instance.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include "support/holvex_process.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"
#include "util.hpp"

extern char** environ;

namespace asio = boost::asio;
using namespace holvex_desktop::instance;
using holvex::platform::LocalStream;
using namespace std::chrono_literals;
using Received = holvex::core::Broadcast<InstanceMessage>;
using holvex::core::Lagged;

namespace {

std::string unique_name() {
    static std::atomic<int> counter{0};
    return fmt::format("@holvex-test-{}-{}", ::getpid(), counter++);
}

// A folder private to this user, as $XDG_RUNTIME_DIR is.
const holvex::test::TempDir& runtime_dir() {
    static const holvex::test::TempDir dir("holvex-runtime");
    return dir;
}

// A socket file in that folder.
std::string unique_path_name() {
    return (runtime_dir().path() / unique_name().substr(1)).string();
}

class Instance : public ::testing::Test {
protected:
    Instance() {
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    }
    ~Instance() override {
        work_.reset();
        io_.stop();
        for (auto& t : threads_) t.join();
    }

    // Runs `task` on the pool; a task that hangs aborts the test run rather than block it.
    template <class T>
    T run(asio::awaitable<T> task) {
        auto wrapped = [](asio::awaitable<T> t) -> asio::awaitable<std::optional<T>> {
            co_return co_await std::move(t);
        };
        auto future = asio::co_spawn(io_, wrapped(std::move(task)), asio::use_future);
        if (future.wait_for(10s) != std::future_status::ready) {
            ADD_FAILURE() << "timed out";
            std::abort();
        }
        return std::move(*future.get());
    }

    InstanceRole decide(const std::string& name) { return run(decide_role(name)); }

    static ClientStream& client_of(InstanceRole& role) { return *std::get<InstanceRole::Client>(role.value).stream; }
    static InstanceMessageSender& server_of(InstanceRole& role) {
        return std::get<InstanceRole::Server>(role.value).sender;
    }

    void send(InstanceRole& client, InstanceMessage message) {
        auto status = run(send_message(client_of(client), std::move(message)));
        ASSERT_TRUE(status) << status.error().debug();
    }

    Received receive(InstanceMessageReceiver& receiver) {
        return run([&]() -> asio::awaitable<Received> { co_return co_await receiver.recv(); }());
    }

    // A raw peer that writes `bytes` (then ends its side when `finish`) and
    // reports whether the server then closed the connection.
    bool raw_peer_is_closed_after(const std::string& name, std::vector<std::uint8_t> bytes, bool finish = false) {
        return run([&]() -> asio::awaitable<bool> {
            auto stream = co_await holvex::platform::connect_local(name);
            if (!stream) co_return false;
            co_await asio::async_write(*stream, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
            if (finish) stream->shutdown(LocalStream::shutdown_send);
            std::array<char, 16> sink;
            auto [ec, n] = co_await asio::async_read(*stream, asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
            co_return ec == asio::error::eof || ec == asio::error::connection_reset;
        }());
    }

    asio::io_context io_;

private:
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{io_.get_executor()};
    std::vector<std::thread> threads_;
};

}  // namespace

TEST_F(Instance, PingThenLinkOnOneConnectionReachASubscriber) {
    for (const auto& name : {unique_name(), unique_path_name()}) {
        SCOPED_TRACE(name);
        auto server = decide(name);
        auto receiver = server_of(server).subscribe();
        auto client = decide(name);
        ASSERT_TRUE(std::holds_alternative<InstanceRole::Client>(client.value));

        send(client, InstanceMessage::ping());
        send(client, InstanceMessage::link("holvex://open/x"));
        EXPECT_EQ(receive(receiver), Received(InstanceMessage::ping()));
        EXPECT_EQ(receive(receiver), Received(InstanceMessage::link("holvex://open/x")));
    }
}

// A socket file whose owner has gone (its lock is free) is taken over.
TEST_F(Instance, ASocketFileLeftBehindIsTakenOver) {
    const auto name = unique_path_name();
    const int left = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, name.c_str());
    ASSERT_EQ(::bind(left, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(left);

    auto server = decide(name);
    ASSERT_TRUE(std::holds_alternative<InstanceRole::Server>(server.value));
    auto receiver = server_of(server).subscribe();
    auto client = decide(name);
    send(client, InstanceMessage::link("after"));
    EXPECT_EQ(receive(receiver), Received(InstanceMessage::link("after")));
}

// Sets XDG_RUNTIME_DIR (unset for none) until it goes.
class RuntimeDirVariable {
public:
    explicit RuntimeDirVariable(const std::optional<std::string>& value) {
        if (const char* saved = std::getenv("XDG_RUNTIME_DIR")) saved_ = saved;
        set(value);
    }
    ~RuntimeDirVariable() { set(saved_); }
    RuntimeDirVariable(const RuntimeDirVariable&) = delete;
    RuntimeDirVariable& operator=(const RuntimeDirVariable&) = delete;

private:
    static void set(const std::optional<std::string>& value) {
        if (value)
            ::setenv("XDG_RUNTIME_DIR", value->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }
    std::optional<std::string> saved_;
};

TEST(InstanceSocketName, IsTheUsersOwn) {
    const holvex::test::TempDir data("holvex-data");
    const auto fallback = data.path() / "holvex" / "app" / "data" / "instance";
    const auto in_fallback = (fallback / "dev.holvex.app.sock").string();
    const holvex::test::TempDir open_dir("holvex-open");
    ::chmod(open_dir.path().c_str(), 0755);
    const auto long_dir = runtime_dir().path() / std::string(100, 'x');
    std::filesystem::create_directories(long_dir);
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, in_fallback},
        {runtime_dir().path().string(), (runtime_dir().path() / "dev.holvex.app.sock").string()},
        {open_dir.path().string(), in_fallback},  // others may enter it
        {"relative/dir", in_fallback},
        {(runtime_dir().path() / "missing").string(), in_fallback},
        {long_dir.string(), in_fallback},  // the path would not fit an address
    };
    for (const auto& [dir, expected] : cases) {
        SCOPED_TRACE(dir.value_or("unset"));
        const RuntimeDirVariable variable(dir);
        EXPECT_EQ(holvex::platform::user_socket_name("dev.holvex.app", fallback), expected);
        EXPECT_EQ(std::filesystem::status(fallback).permissions(), std::filesystem::perms::owner_all);
    }
    const RuntimeDirVariable unset(std::nullopt);
    auto name = socket_name();
    ASSERT_TRUE(name) << name.error().message();
    EXPECT_EQ(*name,
              (holvex_desktop::util::project_dirs().data_local_dir / "instance" / "dev.holvex.app.sock").string());
}

// Without a runtime folder of its own, a fallback folder that is not this
// user's alone, or one too deep for a socket address, gives no name: the
// process goes on standalone.
TEST(InstanceSocketName, AFallbackThatCannotBeTheUsersOwnGivesNoName) {
    const RuntimeDirVariable unset(std::nullopt);
    const holvex::test::TempDir data("holvex-data");
    const auto deep = data.path() / std::string(100, 'd');
    auto name = holvex::platform::user_socket_name("dev.holvex.app", deep);
    ASSERT_FALSE(name);
    EXPECT_EQ(name.error().message(), "the socket path \"" + (deep / "dev.holvex.app.sock").string() +
                                          "\" is too long for a local socket address");
    std::filesystem::create_directory_symlink(runtime_dir().path(), data.path() / "link");
    name = holvex::platform::user_socket_name("dev.holvex.app", data.path() / "link");
    ASSERT_FALSE(name);
    EXPECT_EQ(name.error().message(), "the folder \"" + (data.path() / "link").string() + "\" is a link or a file");
}

TEST_F(Instance, LinksHoldingLineFeedsArriveWhole) {
    const auto name = unique_name();
    auto server = decide(name);
    auto receiver = server_of(server).subscribe();
    auto client = decide(name);
    const std::vector<std::string> links = {"holvex:/a\nb", "holvex:/ab", std::string(0x0A0B, 'q'), "tail"};
    for (const auto& link : links) send(client, InstanceMessage::link(link));
    for (const auto& link : links) EXPECT_EQ(receive(receiver), Received(InstanceMessage::link(link)));
}

TEST_F(Instance, ABadRecordEndsOnlyItsConnection) {
    const auto name = unique_name();
    auto server = decide(name);
    auto receiver = server_of(server).subscribe();

    // Ping, then variant 2: the Ping stays published, the connection is closed.
    EXPECT_TRUE(raw_peer_is_closed_after(name, {0x00, 0x0A, 0x02, 0x0A, 0x00, 0x0A}));
    EXPECT_EQ(receive(receiver), Received(InstanceMessage::ping()));
    // Text that is not UTF-8.
    EXPECT_TRUE(raw_peer_is_closed_after(name, {0x01, 0x02, 0xC3, 0x28, 0x0A}));
    // A length beyond what the peer ever sends.
    EXPECT_TRUE(
        raw_peer_is_closed_after(name, {0x01, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0A}, true));
    // A final record without terminator: its last byte stands for it.
    EXPECT_TRUE(raw_peer_is_closed_after(name, {0x01, 0x02, 'a', 'b', 'c'}, true));
    EXPECT_EQ(receive(receiver), Received(InstanceMessage::link("ab")));

    auto client = decide(name);
    send(client, InstanceMessage::link("after"));
    EXPECT_EQ(receive(receiver), Received(InstanceMessage::link("after")));
}

TEST_F(Instance, ARecordWithoutSubscriberIsDroppedAndItsConnectionClosed) {
    const auto name = unique_name();
    auto server = decide(name);
    EXPECT_TRUE(raw_peer_is_closed_after(name, {0x00, 0x0A}));

    auto receiver = server_of(server).subscribe();
    auto client = decide(name);
    send(client, InstanceMessage::link("later"));
    EXPECT_EQ(receive(receiver), Received(InstanceMessage::link("later")));
}

TEST_F(Instance, ConcurrentSendersNeverInterleave) {
    const auto name = unique_name();
    auto server = decide(name);
    auto receiver = server_of(server).subscribe();
    auto client = decide(name);
    auto& stream = client_of(client);
    const std::string big(20000, 'b');
    auto first = asio::co_spawn(io_, send_message(stream, InstanceMessage::link(big)), asio::use_future);
    auto second = asio::co_spawn(io_, send_message(stream, InstanceMessage::link("small")), asio::use_future);
    ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
    ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
    std::vector<Received> got = {receive(receiver), receive(receiver)};
    EXPECT_TRUE(std::count(got.begin(), got.end(), Received(InstanceMessage::link(big))) == 1);
    EXPECT_TRUE(std::count(got.begin(), got.end(), Received(InstanceMessage::link("small"))) == 1);
}

// A send aborted just after it got the lock, before its write began, frees
// the lock: the next send goes through. One thread runs the client, so the
// handlers run in the order they are queued: the first send takes the lock
// (its resumption is queued), the abort comes, the second send waits for the
// lock, then the first resumes aborted.
TEST_F(Instance, ASendAbortedHoldingTheLockLetsTheNextSendThrough) {
    const auto name = unique_name();
    auto server = decide(name);
    auto receiver = server_of(server).subscribe();
    asio::io_context io;
    auto deciding = asio::co_spawn(
        io,
        [](std::string n) -> asio::awaitable<std::optional<InstanceRole>> { co_return co_await decide_role(n); }(name),
        asio::use_future);
    io.run_for(5s);
    ASSERT_EQ(deciding.wait_for(0s), std::future_status::ready);
    auto client = std::move(*deciding.get());
    auto& stream = client_of(client);

    asio::cancellation_signal abort;
    std::promise<bool> aborted;
    asio::co_spawn(io, send_message(stream, InstanceMessage::link("aborted")),
                   asio::bind_cancellation_slot(abort.slot(), [&](std::exception_ptr e, holvex::core::Status) {
                       aborted.set_value(e != nullptr);
                   }));
    asio::post(io, [&] { abort.emit(asio::cancellation_type::terminal); });
    auto through = asio::co_spawn(io, send_message(stream, InstanceMessage::link("through")), asio::use_future);
    io.restart();
    io.run_for(2s);
    ASSERT_EQ(through.wait_for(0s), std::future_status::ready) << "the second send waits for a lock no one holds";
    EXPECT_TRUE(through.get());
    auto first = aborted.get_future();
    ASSERT_EQ(first.wait_for(0s), std::future_status::ready);
    EXPECT_TRUE(first.get()) << "the aborted send ends by its abort";
    EXPECT_EQ(receive(receiver), Received(InstanceMessage::link("through")));
}

TEST_F(Instance, AReleasedServerLetsTheNextProcessBecomeTheServer) {
    const auto name = unique_name();
    auto server = decide(name);
    auto receiver = server_of(server).subscribe();
    auto client = decide(name);
    send(client, InstanceMessage::ping());
    EXPECT_EQ(receive(receiver), Received(InstanceMessage::ping()));

    run([&]() -> asio::awaitable<bool> {
        co_await release(server);
        co_return true;
    }());
    auto next = decide(name);
    EXPECT_TRUE(std::holds_alternative<InstanceRole::Server>(next.value));
    // A client connected before goes on being read.
    send(client, InstanceMessage::link("holvex://open/after"));
    EXPECT_EQ(receive(receiver), Received(InstanceMessage::link("holvex://open/after")));
}

TEST_F(Instance, GetOrInitDecidesOnceForConcurrentCallers) {
    // The user's own socket name, held by this process until it ends.
    holvex::test::InstanceSocketLock lock;
    holvex::test::InstanceSocketLock::keep_for_process();
    auto call = []() -> asio::awaitable<InstanceRole*> { co_return &(co_await get_or_init()).get(); };
    std::vector<std::future<InstanceRole*>> calls;
    for (int i = 0; i < 4; ++i) calls.push_back(asio::co_spawn(io_, call(), asio::use_future));
    std::vector<InstanceRole*> roles;
    for (auto& c : calls) {
        ASSERT_EQ(c.wait_for(10s), std::future_status::ready);
        roles.push_back(c.get());
    }
    for (auto* role : roles) EXPECT_EQ(role, roles.front());
}

TEST(InstanceChannel, HoldsEightMessagesForASlowReceiver) {
    asio::io_context io;
    auto channel = make_instance_channel();
    auto late = channel.sender.subscribe();
    for (int i = 0; i < 10; ++i) channel.sender.send(InstanceMessage::link(std::to_string(i)));

    std::vector<Received> got;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            for (int i = 0; i < 9; ++i) got.push_back(co_await late.recv());
        },
        asio::detached);
    io.run();
    ASSERT_EQ(got.size(), 9u);
    EXPECT_EQ(got[0], Received(Lagged{2}));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(got[1 + i], Received(InstanceMessage::link(std::to_string(i + 2))));
}

TEST(InstanceChannel, TheServersChannelStartsWithoutReceiver) {
    auto sender = make_instance_channel().sender;
    EXPECT_EQ(sender.send(InstanceMessage::ping()), 0u);
    auto receiver = sender.subscribe();
    EXPECT_EQ(sender.send(InstanceMessage::ping()), 1u);
}

// Run by the tests below as a separate process: decides a role on the name
// in the environment (with get_or_init when it is empty), prints it, and
// holds it until its standard input closes.
TEST(InstanceRaceChild, DecideAndHold) {
    const char* name = std::getenv("HOLVEX_INSTANCE_RACE_NAME");
    if (!name) GTEST_SKIP() << "only run by the race test";
    ::alarm(20);
    asio::io_context io;
    auto work = asio::make_work_guard(io);
    auto future = asio::co_spawn(
        io,
        [](std::string n) -> asio::awaitable<std::optional<InstanceRole>> {
            if (n.empty()) co_return std::move((co_await get_or_init()).get());
            co_return co_await decide_role(n);
        }(name),
        asio::use_future);
    std::thread runner([&] { io.run(); });
    auto role = std::move(*future.get());
    const char* word = std::holds_alternative<InstanceRole::Server>(role.value)   ? "server\n"
                       : std::holds_alternative<InstanceRole::Client>(role.value) ? "client\n"
                                                                                  : "standalone\n";
    ASSERT_GT(::write(STDOUT_FILENO, word, std::strlen(word)), 0);
    char c;
    while (::read(STDIN_FILENO, &c, 1) > 0) {
    }
    io.stop();
    runner.join();
}

namespace {

struct Child {
    pid_t pid;
    int to_child;
    int from_child;
};

// A user of the machine other than root: its ids.
struct User {
    uid_t uid;
    gid_t gid;
};

constexpr User nobody{65534, 65534};

// Takes on `user`'s identity; async-signal-safe, for a child just forked.
bool become(const User& user) {
    return ::setgroups(0, nullptr) == 0 && ::setresgid(user.gid, user.gid, user.gid) == 0 &&
           ::setresuid(user.uid, user.uid, user.uid) == 0;
}

// Starts this test binary as the child above, as `as` when given. The binary
// is opened here and run from its descriptor, so that the other user needs
// no access to the build folder.
// `env` (NAME=value) replaces what this process's environment has.
Child spawn_race_child(const std::string& name, std::optional<User> as = std::nullopt,
                       const std::vector<std::string>& env_changes = {}) {
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    std::vector<std::string> env_strings = env_changes;
    env_strings.push_back("HOLVEX_INSTANCE_RACE_NAME=" + name);
    const auto changed = [&](std::string_view entry) {
        return std::any_of(env_strings.begin(), env_strings.end(), [&](const std::string& change) {
            return entry.substr(0, entry.find('=')) == std::string_view(change).substr(0, change.find('='));
        });
    };
    for (char** e = environ; *e; ++e)
        if (!changed(*e)) env_strings.emplace_back(*e);
    std::vector<char*> env;
    for (auto& s : env_strings) env.push_back(s.data());
    env.push_back(nullptr);
    std::string exe = "/proc/self/exe", filter = "--gtest_filter=InstanceRaceChild.DecideAndHold";
    char* argv[] = {exe.data(), filter.data(), nullptr};
    const int binary = ::open(exe.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(binary, 0);
    // Only async-signal-safe calls in the child: the parent has threads.
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (as && !become(*as)) ::_exit(126);
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::fexecve(binary, argv, env.data());
        ::_exit(127);
    }
    EXPECT_GT(pid, 0);
    ::close(binary);
    ::close(in[0]);
    ::close(out[1]);
    return {pid, in[1], out[0]};
}

// gtest prints its own lines too; the role is the line that is one word.
std::string role_in(const std::string& text) {
    for (const char* word : {"server", "client", "standalone"})
        if (text.find(std::string("\n") + word + "\n") != std::string::npos) return word;
    return {};
}

std::string read_role(int fd) {
    std::string text = "\n";
    pollfd p{fd, POLLIN, 0};
    while (role_in(text).empty() && ::poll(&p, 1, 10000) > 0) {
        char buf[256];
        auto n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    return role_in(text).empty() ? text : role_in(text);
}

// Lets a child go and checks that it ended well.
void finish(const Child& c) {
    ::close(c.to_child);
    int status = 0;
    ::waitpid(c.pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ::close(c.from_child);
}

}  // namespace

TEST(InstanceRace, TwoProcessesStartedTogetherGiveExactlyOneServer) {
    for (int round = 0; round < 6; ++round) {
        const auto name = round % 2 ? unique_path_name() : unique_name();
        SCOPED_TRACE(name);
        Child a = spawn_race_child(name), b = spawn_race_child(name);
        std::vector<std::string> roles = {read_role(a.from_child), read_role(b.from_child)};
        std::sort(roles.begin(), roles.end());
        EXPECT_EQ(roles, (std::vector<std::string>{"client", "server"}));
        for (const Child& c : {a, b}) finish(c);
    }
}

namespace {

sockaddr_un abstract_address(const std::string& name, socklen_t& size) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data() + 1, name.size() - 1);
    size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    return address;
}

// Forks a process that runs as `user` and does `body` with raw system calls
// only (the parent has threads); its exit status is body's result.
pid_t fork_as(const User& user, const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(10);
        if (!become(user)) ::_exit(90);
        ::_exit(body());
    }
    return pid;
}

int exit_status_of(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

}  // namespace

TEST_F(Instance, ServerRefusesAPeerOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
    const auto name = unique_name();
    auto server = decide(name);
    auto receiver = server_of(server).subscribe();

    const pid_t peer = fork_as(nobody, [&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        socklen_t size;
        auto address = abstract_address(name, size);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), size) != 0) return 2;
        const std::uint8_t record[] = {0x01, 0x02, 'n', 'o', 0x0A};
        if (::send(fd, record, sizeof record, MSG_NOSIGNAL) < 0) return 0;  // already closed
        char c;
        return ::read(fd, &c, 1) <= 0 ? 0 : 3;  // the server closes without reading
    });
    EXPECT_EQ(exit_status_of(peer), 0);

    auto client = decide(name);
    send(client, InstanceMessage::link("mine"));
    EXPECT_EQ(receive(receiver), Received(InstanceMessage::link("mine")));
}

TEST_F(Instance, ClientRefusesAServerOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
    const auto name = unique_name();
    int ready[2], hold[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(hold), 0);
    const pid_t owner = fork_as(nobody, [&] {
        ::close(ready[0]);
        ::close(hold[1]);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        socklen_t size;
        auto address = abstract_address(name, size);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd, 8) != 0) return 2;
        if (::write(ready[1], "r", 1) != 1) return 3;
        char c;
        while (::read(hold[0], &c, 1) > 0) {
        }
        return 0;
    });
    ::close(ready[1]);
    ::close(hold[0]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);

    auto role = decide(name);
    EXPECT_TRUE(std::holds_alternative<InstanceRole::Standalone>(role.value));

    ::close(hold[1]);
    ::close(ready[0]);
    EXPECT_EQ(exit_status_of(owner), 0);
}

namespace {

// A user added to the machine for one test and removed after it.
class AddedUser {
public:
    AddedUser() : name_(fmt::format("holvex-t{}", ::getpid())) {
        const auto added = holvex::test::run_process({"/usr/sbin/useradd", "--system", "--user-group",
                                                      "--no-create-home", "--shell", "/usr/sbin/nologin", name_});
        if (added.exit_code != 0) throw std::runtime_error("useradd failed");
        const passwd* entry = ::getpwnam(name_.c_str());
        if (!entry) throw std::runtime_error("the added user is not found");
        user_ = {entry->pw_uid, entry->pw_gid};
    }
    ~AddedUser() { holvex::test::run_process({"/usr/sbin/userdel", name_}); }
    AddedUser(const AddedUser&) = delete;
    AddedUser& operator=(const AddedUser&) = delete;

    const User& user() const { return user_; }

private:
    std::string name_;
    User user_{};
};

}  // namespace

// A second user cannot take this user's single-instance name: its own
// instance, started first with this user's runtime folder in its
// environment, gets a name of its own, and it cannot put a socket where this
// user's goes.
TEST(InstanceUsers, AnotherUserCannotTakeThisUsersName) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to add a second user (useradd) and run a process as it";
    const AddedUser other;
    const holvex::test::TempDir runtime("holvex-runtime");
    const RuntimeDirVariable variable(runtime.path().string());
    const auto mine = *socket_name();
    // The other user's data folder, where its name goes without a runtime folder of its own.
    const holvex::test::TempDir their_data("holvex-data");
    ASSERT_EQ(::chown(their_data.path().c_str(), other.user().uid, other.user().gid), 0);

    Child theirs = spawn_race_child("", other.user(), {"XDG_DATA_HOME=" + their_data.path().string()});
    EXPECT_EQ(read_role(theirs.from_child), "server");
    const pid_t squatter = fork_as(other.user(), [&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, mine.data(), mine.size());
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return 1;
        return errno == EACCES ? 0 : 2;
    });
    EXPECT_EQ(exit_status_of(squatter), 0) << "the other user's bind on " << mine;

    Child this_user = spawn_race_child("");
    EXPECT_EQ(read_role(this_user.from_child), "server");
    finish(this_user);
    finish(theirs);
}

// Without a runtime folder, a start's name is in its own data folder, which
// no other user can reach: another user that has bound every name it could
// (the abstract name with this user's id among them) cannot make it
// standalone.
TEST(InstanceUsers, AnotherUserCannotMakeThisUsersStartsStandalone) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to add a second user (useradd) and run a process as it";
    const AddedUser other;
    const RuntimeDirVariable unset(std::nullopt);
    const holvex::test::TempDir data("holvex-data");
    const std::string abstract = fmt::format("@dev.holvex.app.{}.sock", ::geteuid());
    int ready[2], hold[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(hold), 0);
    const pid_t squatter = fork_as(other.user(), [&] {
        ::close(ready[0]);
        ::close(hold[1]);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        socklen_t size;
        auto address = abstract_address(abstract, size);
        // Already bound means taken by an earlier version of this user's: the name is as unusable.
        const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 && ::listen(fd, 8) == 0;
        if (!bound && errno != EADDRINUSE) return 2;
        if (::write(ready[1], "r", 1) != 1) return 3;
        char c;
        while (::read(hold[0], &c, 1) > 0) {
        }
        return 0;
    });
    ::close(ready[1]);
    ::close(hold[0]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the other user cannot bind " << abstract;

    Child first = spawn_race_child("", std::nullopt, {"XDG_DATA_HOME=" + data.path().string()});
    EXPECT_EQ(read_role(first.from_child), "server");
    Child second = spawn_race_child("", std::nullopt, {"XDG_DATA_HOME=" + data.path().string()});
    EXPECT_EQ(read_role(second.from_child), "client");
    finish(second);
    finish(first);

    ::close(hold[1]);
    ::close(ready[0]);
    EXPECT_EQ(exit_status_of(squatter), 0);
}
