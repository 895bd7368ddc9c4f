/*
 * Builds the shared environment of the SSH session and forward tests. TestHome points HOME at a
 * temporary folder, so known_hosts is read and written there. The hop builders make SSHConfig
 * values that chain gathers, in order, into one SshConnection. AgentSshd ties an agent, an sshd
 * that authorizes the agent's key and SSH_AUTH_SOCK together, and hands out a hop for that server.
 * LoopbackServer accepts on the runtime and runs a serve coroutine such as echo for each
 * connection.
 */
#pragma once

// Shared pieces of the SSH session and forward tests: a home folder of the
// test's own (so the user's ~/.ssh is never touched), the agent variable,
// hops for the test servers, and small loopback servers.

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/runtime.hpp"
#include "core/task.hpp"
#include "model/ssh.hpp"
#include "support/asyncssh_server_fixture.hpp"
#include "support/local_client.hpp"
#include "support/scoped_env.hpp"
#include "support/ssh_agent_fixture.hpp"
#include "support/sshd_server.hpp"
#include "support/temp_dir.hpp"

namespace holvex::test::forward_ssh {

// HOME in a fresh folder: known_hosts lives in <home>/.ssh/known_hosts.
struct TestHome {
    // Members are built in declaration order, so the folder exists before HOME is set to it.
    TempDir dir{"holvex-home"};
    ScopedEnv home{"HOME", dir.path().string()};
    // Only forms the path: nothing here creates .ssh, and tests that write the file create the
    // folder first.
    std::filesystem::path known_hosts() const { return dir.path() / ".ssh" / "known_hosts"; }
};

// A port of nullopt leaves the port to the connection code, and the tests show it then uses 22.
inline holvex_desktop::forward::ssh::SSHConfig password_hop(const std::string& host, std::optional<std::uint16_t> port,
                                                            const std::string& user, const std::string& password) {
    return holvex_desktop::forward::ssh::SSHConfig{host, port, user,
                                                   holvex_desktop::forward::ssh::PasswordAuthentication{password}};
}

inline holvex_desktop::forward::ssh::SSHConfig password_hop(const AsyncsshServer& server, const std::string& password) {
    return password_hop(server.host(), server.port(), server.user(), password);
}

inline holvex_desktop::forward::ssh::SSHConfig agent_hop(const std::string& host, std::optional<std::uint16_t> port,
                                                         const std::string& user) {
    return holvex_desktop::forward::ssh::SSHConfig{host, port, user,
                                                   holvex_desktop::forward::ssh::AgentAuthentication{}};
}

// The hops are connected in vector order. The id and name are fixed, and an empty vector gives the
// "No connections" case.
inline holvex_desktop::forward::ssh::SshConnection chain(std::vector<holvex_desktop::forward::ssh::SSHConfig> hops) {
    return holvex_desktop::forward::ssh::SshConnection{"c1", "test connection", std::move(hops)};
}

// An sshd that admits root with an ed25519 key held by a running agent, and
// SSH_AUTH_SOCK naming that agent.
struct AgentSshd {
    // The agent is declared before auth_sock because auth_sock's initializer reads the agent's
    // socket path. sshd stays empty until the constructor body fills it.
    SshAgentFixture agent;
    std::unique_ptr<SshdServer> sshd;
    ScopedEnv auth_sock;

    // The ed25519 key is generated and added to the agent before sshd starts, and authorized once
    // it runs. A constructor cannot return a Result, so a failed start throws with the error's
    // display text.
    explicit AgentSshd(SshdOptions options = {}) : auth_sock("SSH_AUTH_SOCK", agent.socket_path()) {
        auto key = agent.generate_key("ed25519");
        agent.add(key);
        auto started = SshdServer::start(std::move(options));
        if (!started) throw std::runtime_error(started.error().display());
        sshd = std::move(*started);
        sshd->authorize(key.public_line);
    }

    holvex_desktop::forward::ssh::SSHConfig hop() const { return agent_hop("127.0.0.1", sshd->port(), "root"); }
};

// A loopback server run by the runtime, serving every connection with `serve`.
class LoopbackServer {
public:
    using Serve = boost::asio::awaitable<void> (*)(boost::asio::ip::tcp::socket);

    // The acceptor binds to port 0 so the system picks a free port. The port is read before the
    // acceptor is moved into the loop, which runs on the runtime as task_.
    LoopbackServer(core::Runtime& rt, Serve serve) {
        boost::asio::ip::tcp::acceptor acceptor(rt.executor(), {boost::asio::ip::make_address("127.0.0.1"), 0});
        port_ = acceptor.local_endpoint().port();
        task_ = core::spawn(rt.executor(), accept_loop(std::move(acceptor), serve));
    }

    std::uint16_t port() const { return port_; }

private:
    // Each accepted socket goes to serve, and the resulting coroutine is spawned into jobs, so one
    // slow connection does not hold up the next accept. The loop ends only when an accept throws.
    static boost::asio::awaitable<void> accept_connections(boost::asio::ip::tcp::acceptor& acceptor, Serve serve,
                                                           core::JobSet& jobs) {
        for (;;) {
            auto socket = co_await acceptor.async_accept(boost::asio::use_awaitable);
            auto job = serve(std::move(socket));
            auto starting = jobs.spawn(std::move(job));
            co_await std::move(starting);
        }
    }

    // The acceptor belongs to this coroutine's frame. accept_connections borrows it by reference,
    // which is valid because serving is awaited here until it ends.
    static boost::asio::awaitable<void> accept_loop(boost::asio::ip::tcp::acceptor acceptor, Serve serve) {
        auto serving =
            core::with_jobs(1000, [&](core::JobSet& jobs) { return accept_connections(acceptor, serve, jobs); });
        co_await std::move(serving);
    }

    std::uint16_t port_ = 0;
    core::TaskHandle<void> task_;
};

// Echoes until the peer's end of stream, then ends its own side.
inline boost::asio::awaitable<void> echo(boost::asio::ip::tcp::socket socket) {
    std::array<char, 16384> buffer;
    for (;;) {
        boost::system::error_code ec;
        auto n = co_await socket.async_read_some(boost::asio::buffer(buffer),
                                                 boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        if (ec) break;
        co_await boost::asio::async_write(socket, boost::asio::buffer(buffer.data(), n),
                                          boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        if (ec) co_return;
    }
    boost::system::error_code ignored;
    socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
}

// Whether `part` occurs in `text`.
inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace holvex::test::forward_ssh
