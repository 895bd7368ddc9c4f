#include "ssh/session.hpp"

#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include "support/async_run.hpp"
#include "support/ssh_test_key.hpp"
#include "support/sshd_server.hpp"

namespace asio = boost::asio;
using namespace holvex;
using namespace holvex::ssh;
using holvex::test::run_async;
using holvex::test::SshdOptions;
using holvex::test::SshdServer;
using holvex::test::TestKey;

namespace {

asio::awaitable<core::Result<std::unique_ptr<ByteStream>>> tcp_connect(std::uint16_t port) {
    asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
    boost::system::error_code ec;
    co_await socket.async_connect({asio::ip::make_address("127.0.0.1"), port},
                                  asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return core::fail(ec.message());
    co_return std::make_unique<TcpStream>(std::move(socket));
}

HostKeyCheck accept_all() {
    return [](const HostKey&) -> asio::awaitable<core::Status> { co_return core::Status{}; };
}

asio::awaitable<core::Result<Session>> connect_to(std::uint16_t port, std::shared_ptr<const ClientConfig> config,
                                                  HostKeyCheck check = accept_all()) {
    HOLVEX_CO_TRY(auto stream, co_await tcp_connect(port));
    co_return co_await Session::connect(std::move(stream), std::move(config), std::move(check));
}

asio::awaitable<core::Result<Session>> connect_and_login(std::uint16_t port, std::shared_ptr<const ClientConfig> config,
                                                         const TestKey& key) {
    HOLVEX_CO_TRY(auto session, co_await connect_to(port, config));
    HOLVEX_CO_TRY(auto result, co_await session.authenticate_publickey("root", "ssh-ed25519", key.public_blob(),
                                                                       key.signer()));
    if (result.outcome != AuthOutcome::success) co_return core::fail("publickey authentication failed");
    co_return session;
}

struct Server {
    std::unique_ptr<SshdServer> sshd;
    TestKey key;
    explicit Server(SshdOptions options = {}) {
        auto started = SshdServer::start(std::move(options));
        if (!started) throw std::runtime_error(started.error().display());
        sshd = std::move(*started);
        sshd->authorize(key.authorized_keys_line());
    }
};

}  // namespace

TEST(Session, ConnectsAndAuthenticatesWithPublicKey) {
    Server server;
    asio::io_context io;
    auto config = std::make_shared<ClientConfig>();
    auto session = run_async(io, connect_and_login(server.sshd->port(), config, server.key));
    ASSERT_TRUE(session) << session.error().display() << "\n" << server.sshd->log();
    EXPECT_TRUE(session->server_identification().starts_with("SSH-2.0-OpenSSH"));
    EXPECT_EQ(session->algorithms().kex, "curve25519-sha256");
    EXPECT_EQ(session->algorithms().cipher_c2s, "chacha20-poly1305@openssh.com");
}
