/*
 * Starts the sshd test server on its own and checks, with a blocking socket, that it listens on
 * loopback, sends an OpenSSH identification line ending in CR LF, and reports one host public key
 * for the one ed25519 type requested.
 */
#include "support/sshd_server.hpp"

#include <gtest/gtest.h>

#include <boost/asio.hpp>

using holvex::test::SshdServer;

TEST(SshdServer, ListensOnLoopbackAndSendsItsVersion) {
    auto server = SshdServer::start({.host_key_type = "ed25519"});
    ASSERT_TRUE(server) << server.error().display();
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), (*server)->port()});
    boost::asio::streambuf buf;
    boost::asio::read_until(socket, buf, "\r\n");
    // read_until may buffer bytes past the CR LF and the string takes all of them, so the check
    // uses starts_with.
    std::string line(boost::asio::buffers_begin(buf.data()), boost::asio::buffers_end(buf.data()));
    EXPECT_TRUE(line.starts_with("SSH-2.0-OpenSSH")) << line;
    EXPECT_EQ((*server)->host_public_keys().size(), 1u);
}
