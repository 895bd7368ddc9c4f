// Every algorithm we offer, negotiated with an sshd restricted to it, with
// data carried through a channel under it.

#include <gtest/gtest.h>

#include "ssh/ssh_test_util.hpp"

namespace asio = boost::asio;
using namespace holvex;
using namespace holvex::ssh;
using namespace holvex::ssh::testing;
using holvex::test::run_async;
using holvex::test::SshdOptions;

namespace {

// Which negotiated slot a case restricts and then checks.
enum class Kind { kex, host_key, cipher, mac, compression };

struct Case {
    Kind kind;
    std::string name;
};

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    std::string out;
    for (char c : info.param.name) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return out;
}

class Algorithm : public ::testing::TestWithParam<Case> {};

}  // namespace

// Each case limits sshd to a single algorithm of one kind, so a successful login proves the client
// negotiated it, and the echo then proves data moves correctly under it.
TEST_P(Algorithm, NegotiatesAndCarriesData) {
    const Case& c = GetParam();
    SshdOptions options;
    options.host_key_type = "ed25519";
    auto config = full_config();
    switch (c.kind) {
        case Kind::kex: options.kex_algorithms = c.name; break;
        case Kind::host_key:
            options.host_key_algorithms = c.name;
            // Every host key algorithm offered here other than ssh-ed25519 is an RSA signature
            // scheme, so the server needs an RSA host key for them.
            if (c.name != "ssh-ed25519") options.host_key_type = "rsa";
            break;
        case Kind::cipher: options.ciphers = c.name; break;
        case Kind::mac:
            // The cipher is pinned to a non-AEAD one, because chacha20-poly1305 and the GCM
            // ciphers carry their own integrity check and would leave no MAC to negotiate.
            options.ciphers = "aes128-ctr";
            options.macs = c.name;
            break;
        case Kind::compression:
            options.compression = "yes";
            // The server only allows compression, while the client's preference list chooses which
            // method is offered.
            config->preferred.compression = {c.name};
            break;
    }
    Server server(options);
    asio::io_context io;
    EchoServer echo(io);
    auto session = run_async(io, connect_and_login(server.sshd->port(), config, server.key));
    ASSERT_TRUE(session) << session.error().display() << "\n" << server.sshd->log();
    auto negotiated = session->algorithms();
    switch (c.kind) {
        case Kind::kex: EXPECT_EQ(negotiated.kex, c.name); break;
        case Kind::host_key: EXPECT_EQ(negotiated.host_key, c.name); break;
        case Kind::cipher:
            EXPECT_EQ(negotiated.cipher_c2s, c.name);
            EXPECT_EQ(negotiated.cipher_s2c, c.name);
            break;
        case Kind::mac:
            EXPECT_EQ(negotiated.mac_c2s, c.name);
            EXPECT_EQ(negotiated.mac_s2c, c.name);
            break;
        case Kind::compression:
            EXPECT_EQ(negotiated.compression_c2s, c.name);
            EXPECT_EQ(negotiated.compression_s2c, c.name);
            break;
    }
    // 300000 bytes is a whole number of 16-byte blocks; the extra 3 leave a partial block at the
    // end.
    auto data = pattern(300 * 1000 + 3);
    auto back = run_async(io, echo_through(*session, echo.port(), data));
    ASSERT_TRUE(back) << back.error().display() << "\n" << server.sshd->log();
    EXPECT_TRUE(*back == data);
}

INSTANTIATE_TEST_SUITE_P(
    EveryOffered, Algorithm,
    ::testing::Values(Case{Kind::kex, "curve25519-sha256"}, Case{Kind::kex, "curve25519-sha256@libssh.org"},
                      Case{Kind::kex, "diffie-hellman-group14-sha256"}, Case{Kind::kex, "diffie-hellman-group14-sha1"},
                      Case{Kind::kex, "diffie-hellman-group1-sha1"}, Case{Kind::host_key, "ssh-ed25519"},
                      Case{Kind::host_key, "rsa-sha2-512"}, Case{Kind::host_key, "rsa-sha2-256"},
                      Case{Kind::host_key, "ssh-rsa"}, Case{Kind::cipher, "chacha20-poly1305@openssh.com"},
                      Case{Kind::cipher, "aes256-gcm@openssh.com"}, Case{Kind::cipher, "aes256-ctr"},
                      Case{Kind::cipher, "aes192-ctr"}, Case{Kind::cipher, "aes128-ctr"},
                      Case{Kind::mac, "hmac-sha2-512-etm@openssh.com"},
                      Case{Kind::mac, "hmac-sha2-256-etm@openssh.com"}, Case{Kind::mac, "hmac-sha2-512"},
                      Case{Kind::mac, "hmac-sha2-256"}, Case{Kind::mac, "hmac-sha1-etm@openssh.com"},
                      Case{Kind::mac, "hmac-sha1"}, Case{Kind::compression, "zlib@openssh.com"}),
    case_name);
