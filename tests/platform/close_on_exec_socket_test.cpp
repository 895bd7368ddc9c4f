// The sockets made here, and the listeners and connections built on them, are
// closed in every program started from here; connecting to a list of
// addresses takes the first that answers.

#include "platform/close_on_exec_socket.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "platform/local_socket.hpp"
#include "platform/ssh_agent_socket.hpp"
#include "support/async_run.hpp"
#include "support/temp_dir.hpp"

namespace asio = boost::asio;
namespace fs = std::filesystem;
using asio::ip::tcp;
using namespace holvex::platform;

namespace {

// This process's sockets, and those of them that a started program would get.
struct Sockets {
    // Descriptors under /proc/self/fd whose link target starts with "socket:".
    std::set<int> open;
    // Those of open that lack FD_CLOEXEC, which a program started through exec would keep.
    std::set<int> inherited;
};

Sockets sockets_now() {
    Sockets sockets;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        // With an error code, a link that cannot be read gives an empty path, so that entry is
        // skipped rather than throwing.
        if (!fs::read_symlink(entry.path(), ec).string().starts_with("socket:")) continue;
        const int fd = std::stoi(entry.path().filename().string());
        sockets.open.insert(fd);
        if ((::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) sockets.inherited.insert(fd);
    }
    return sockets;
}

// A loopback listener, non-blocking as the forwards' are.
tcp::acceptor tcp_listener(const asio::any_io_executor& ex) {
    tcp::acceptor listener(ex);
    // open_close_on_exec returns an error code that must be empty; port 0 then lets the system
    // choose a free loopback port, read back through local_endpoint.
    EXPECT_FALSE(open_close_on_exec(listener, tcp::v4()));
    listener.bind({asio::ip::address_v4::loopback(), 0});
    listener.listen();
    listener.non_blocking(true);
    return listener;
}

using Entries = std::vector<asio::ip::basic_resolver_entry<tcp>>;

Entries entries(const std::vector<tcp::endpoint>& endpoints) {
    Entries out;
    for (const auto& endpoint : endpoints) out.emplace_back(endpoint, "127.0.0.1", "");
    return out;
}

// A port that refuses connections: bound, never listening.
struct RefusingPort {
    asio::io_context io;
    tcp::acceptor bound{io, tcp::v4()};
    // Bound but never listening, so a connect to this port is refused and an accept on it fails.
    RefusingPort() { bound.bind({asio::ip::address_v4::loopback(), 0}); }
    tcp::endpoint endpoint() const { return bound.local_endpoint(); }
};

struct Case {
    const char* what;
    // The test expects the open socket count to grow by exactly this many while the held object
    // lives.
    std::size_t sockets;  // how many it makes
    // Makes them; they stay open while what it gives is held.
    std::function<asio::awaitable<std::shared_ptr<void>>()> make;
};

struct TcpConnection {
    tcp::acceptor listener;
    tcp::socket client;
    std::optional<tcp::socket> accepted;
};

// Makes three sockets: the listener, the client and the accepted end. The connect has finished
// before the accept, so the non-blocking listener has a connection waiting; accepted is filled
// only when the result is a success holding a socket.
asio::awaitable<std::shared_ptr<void>> tcp_connection() {
    const auto ex = co_await asio::this_coro::executor;
    auto held = std::make_shared<TcpConnection>(TcpConnection{tcp_listener(ex), tcp::socket(ex), std::nullopt});
    const auto to = entries({held->listener.local_endpoint()});
    const auto error = co_await connect_close_on_exec(held->client, to);
    EXPECT_FALSE(error) << error.message();
    auto accepted = accept_close_on_exec(held->listener);
    if (accepted && *accepted) held->accepted = std::move(**accepted);
    co_return held;
}

struct TimedTcpStream {
    tcp::acceptor listener;
    boost::beast::tcp_stream stream;
};

// Makes two sockets: the listener and the stream, which must connect within ten seconds; the
// connection is never accepted, so there is no third.
asio::awaitable<std::shared_ptr<void>> timed_tcp_stream() {
    const auto ex = co_await asio::this_coro::executor;
    auto held = std::make_shared<TimedTcpStream>(TimedTcpStream{tcp_listener(ex), boost::beast::tcp_stream(ex)});
    held->stream.expires_after(std::chrono::seconds(10));
    const auto to = entries({held->listener.local_endpoint()});
    const auto error = co_await connect_close_on_exec(held->stream, to);
    EXPECT_FALSE(error) << error.message();
    co_return held;
}

struct LocalConnection {
    std::optional<LocalListener> listener;
    std::optional<LocalStream> client;
    std::optional<LocalStream> accepted;
};

asio::awaitable<std::shared_ptr<void>> local_connection() {
    // The process ID in the name keeps separate test runs from colliding.
    const std::string name = "@holvex-close-on-exec-test-" + std::to_string(::getpid());
    auto held = std::make_shared<LocalConnection>();
    auto listener = LocalListener::create_first(co_await asio::this_coro::executor, name);
    if (!listener) ADD_FAILURE() << listener.error().display();
    // On failure the held object comes back empty, and the count check then fails as well.
    if (!listener) co_return held;
    held->listener.emplace(std::move(*listener));
    if (auto client = co_await connect_local(name)) held->client.emplace(std::move(*client));
    if (auto accepted = co_await held->listener->accept()) held->accepted.emplace(std::move(*accepted));
    co_return held;
}

struct AgentStream {
    holvex::test::TempDir dir;
    std::optional<LocalListener> agent;
    std::optional<SshAgentStream> stream;
};

// Makes two sockets, the agent listener at a path inside a temporary directory and the stream
// connected to it; the agent never accepts.
asio::awaitable<std::shared_ptr<void>> ssh_agent_stream() {
    auto held = std::make_shared<AgentStream>();
    const auto path = (held->dir / "agent.sock").string();
    auto agent = LocalListener::create_first(co_await asio::this_coro::executor, path);
    if (!agent) ADD_FAILURE() << agent.error().display();
    if (!agent) co_return held;
    held->agent.emplace(std::move(*agent));
    if (auto stream = co_await connect_ssh_agent(path)) held->stream.emplace(std::move(*stream));
    co_return held;
}

}  // namespace

TEST(CloseOnExecSocket, NoListenerOrConnectionEndMadeHereIsInherited) {
    const std::vector<Case> cases = {
        {"TCP listener, a connection to it and the accepted end", 3, tcp_connection},
        {"TCP stream with a time limit", 2, timed_tcp_stream},
        {"local listener, a client of it and the accepted end", 3, local_connection},
        {"SSH agent stream", 2, ssh_agent_stream},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        asio::io_context io;
        const auto before = sockets_now();
        // held keeps every socket from the case open while after is taken.
        const auto held = holvex::test::run_async(io, c.make());
        const auto after = sockets_now();
        EXPECT_EQ(after.open.size(), before.open.size() + c.sockets);
        // An unchanged inherited set means every socket the case made has close-on-exec set.
        EXPECT_EQ(after.inherited, before.inherited);
    }
}

TEST(CloseOnExecSocket, ConnectTakesTheFirstAddressThatAnswers) {
    asio::io_context io;
    const auto listener = tcp_listener(io.get_executor());
    const RefusingPort refusing;
    struct Connect {
        const char* what;
        Entries to;
        boost::system::error_code error;
    };
    // A refused address is skipped for the next one; with only refusals, the refusal is the error
    // returned; with no address at all, the error is not_found.
    const std::vector<Connect> cases = {
        {"a refusing address, then a listening one", entries({refusing.endpoint(), listener.local_endpoint()}), {}},
        {"a refusing address alone", entries({refusing.endpoint()}), asio::error::connection_refused},
        {"no address", {}, asio::error::not_found},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tcp::socket socket(io);
        const auto error = holvex::test::run_async(io, connect_close_on_exec(socket, c.to));
        EXPECT_EQ(error, c.error) << error.message();
        if (!c.error) {
            EXPECT_EQ(socket.remote_endpoint(), listener.local_endpoint());
        }
    }
}

TEST(CloseOnExecSocket, AcceptTakesOnlyAConnectionThatIsWaiting) {
    asio::io_context io;
    auto listener = tcp_listener(io.get_executor());
    // With nothing waiting, the non-blocking listener gives a success holding an empty optional
    // rather than blocking.
    const auto none = accept_close_on_exec(listener);
    ASSERT_TRUE(none) << none.error().message();
    EXPECT_FALSE(*none);

    RefusingPort not_listening;
    // A socket that is bound but not listening makes accept fail with invalid_argument.
    const auto refused = accept_close_on_exec(not_listening.bound);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), boost::system::errc::invalid_argument);
}
