#include <gtest/gtest.h>

#include "ssh/ssh_test_util.hpp"

using namespace holvex;
using namespace holvex::ssh;
using namespace holvex::ssh::testing;

TEST(Session, ConnectsAndAuthenticatesWithPublicKey) {
    Server server(SshdOptions{.host_key_type = "ed25519"});
    asio::io_context io;
    auto config = std::make_shared<ClientConfig>();
    auto session = run_async(io, connect_and_login(server.sshd->port(), config, server.key));
    ASSERT_TRUE(session) << session.error().display() << "\n" << server.sshd->log();
    EXPECT_TRUE(session->server_identification().starts_with("SSH-2.0-OpenSSH"));
    EXPECT_EQ(session->algorithms().kex, "curve25519-sha256");
    EXPECT_EQ(session->algorithms().cipher_c2s, "chacha20-poly1305@openssh.com");
    EXPECT_NE(server.sshd->log().find("remote software version holvex"), std::string::npos) << server.sshd->log();
}

TEST(Session, DirectTcpipCarriesDataBothWaysWithHalfClose) {
    Server server(SshdOptions{.host_key_type = "ed25519"});
    asio::io_context io;
    EchoServer echo(io);
    auto session = run_async(io, connect_and_login(server.sshd->port(), std::make_shared<ClientConfig>(), server.key));
    ASSERT_TRUE(session) << session.error().display();
    auto data = pattern(5 * 1024 * 1024 + 7);
    auto back = run_async(io, echo_through(*session, echo.port(), data));
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_TRUE(*back == data);
}
