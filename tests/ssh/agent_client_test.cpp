/*
 * Tests the SSH agent client in three ways: against a real agent holding generated keys, against a
 * socket pair that replies with crafted bytes, and through the pure request builders and reply
 * parsers. Each live test connects with connect_ssh_agent, wraps the stream with
 * AgentClient::over, and then calls request_identities, sign, or a signer made by agent_signer.
 * One agent is shared across the AgentWithKeys suite, so those tests depend on the order in which
 * its keys were added. Signatures are checked by OpenSSH's ssh-keygen rather than by our own code.
 */
#include "ssh/agent_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/this_coro.hpp>
#include <fstream>

#include "core/base64.hpp"
#include "platform/ssh_agent_socket.hpp"
#include "support/async_run.hpp"
#include "support/ssh_agent_fixture.hpp"

using namespace holvex;
using namespace holvex::ssh;
using holvex::test::GeneratedKey;
using holvex::test::run_coroutine;
using holvex::test::SshAgentFixture;
using testing::ElementsAre;

namespace {

// A public line has the form "type base64 comment", so the key blob is the base64 field between
// the first and second spaces; the decode result is dereferenced without a check.
Bytes blob_of(const GeneratedKey& key) {
    auto first = key.public_line.find(' ');
    auto second = key.public_line.find(' ', first + 1);
    return *core::base64_decode(key.public_line.substr(first + 1, second - first - 1));
}

// If the connect fails, HOLVEX_CO_TRY returns its error, so the caller sees the socket error
// itself rather than an empty list.
core::Result<std::vector<AgentIdentity>> list_identities(const std::string& socket) {
    return run_coroutine([&]() -> boost::asio::awaitable<core::Result<std::vector<AgentIdentity>>> {
        HOLVEX_CO_TRY(auto stream, co_await platform::connect_ssh_agent(socket));
        co_return co_await AgentClient::over(std::move(stream))->request_identities();
    });
}

// Signs with the first identity whose wire key type matches; the agent's list order decides which
// key that is, e.g. "ssh-ed25519" picks the plain ed25519 key added first, not the certified key's
// plain form.
core::Result<Bytes> sign_through_signer(const std::string& socket, const std::string& key_type, const Bytes& data) {
    return run_coroutine([&]() -> boost::asio::awaitable<core::Result<Bytes>> {
        HOLVEX_CO_TRY(auto stream, co_await platform::connect_ssh_agent(socket));
        auto agent = AgentClient::over(std::move(stream));
        HOLVEX_CO_TRY(auto identities, co_await agent->request_identities());
        for (auto& identity : identities) {
            // Only the listed key_type is compared, so a certificate identity never matches a
            // plain type name.
            if (identity.key_type != key_type) continue;
            auto signer = agent_signer(agent, identity);
            co_return co_await signer(data);
        }
        co_return core::fail("no identity of kind " + key_type);
    });
}

// A SHA-512 digest is always 64 bytes, so the buffer is sized up front and the length EVP_Digest
// writes back is not needed.
Bytes sha512(const Bytes& data) {
    Bytes digest(64);
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha512(), nullptr);
    return digest;
}

// The data an SSHSIG signature covers, so that OpenSSH's ssh-keygen can check
// a signature the agent made through our client.
Bytes sshsig_signed_data(const std::string& message) {
    return WireWriter()
        .raw(as_bytes("SSHSIG"))
        .string("holvex-test")
        .string("")
        .string("sha512")
        .string(sha512(Bytes(message.begin(), message.end())))
        .take();
}

// Wraps the agent's signature in a full SSHSIG blob (magic, version 1, public key, namespace,
// reserved, hash, signature) and asks ssh-keygen to check it against `message`, which is fed on
// stdin. The namespace and hash must match sshsig_signed_data, or even a good signature fails.
bool openssh_verifies(const std::filesystem::path& dir, const Bytes& public_blob, const Bytes& signature,
                      const std::string& message) {
    auto sshsig = WireWriter()
                      .raw(as_bytes("SSHSIG"))
                      .uint32(1)
                      .string(public_blob)
                      .string("holvex-test")
                      .string("")
                      .string("sha512")
                      .string(signature)
                      .take();
    // ssh-keygen reads the armored form, with the base64 split into lines of 70 characters.
    std::string armored = "-----BEGIN SSH SIGNATURE-----\n";
    const auto b64 = core::base64_encode(sshsig);
    for (std::size_t i = 0; i < b64.size(); i += 70) armored += b64.substr(i, 70) + "\n";
    armored += "-----END SSH SIGNATURE-----\n";
    const auto path = dir / "message.sig";
    std::ofstream(path) << armored;
    // check-novalidate verifies only the signature against the embedded key, with no
    // allowed-signers file; exit code 0 means it verified.
    auto result = holvex::test::run_process(
        {"ssh-keygen", "-Y", "check-novalidate", "-n", "holvex-test", "-s", path.string()}, message);
    return result.exit_code == 0;
}

// One agent and key set shared by every test in the suite, because generating an RSA key and
// several ECDSA keys per test would be slow.
struct AgentWithKeys : testing::Test {
    static void SetUpTestSuite() {
        agent = new SshAgentFixture();
        // The add order here is the order the agent lists identities in, and the tests below index
        // keys by it: 0 ed25519, 1 rsa, 2 p256, 3 p521, 4 p384.
        for (auto [type, bits] : std::vector<std::pair<std::string, int>>{
                 {"ed25519", 0}, {"rsa", 2048}, {"ecdsa", 256}, {"ecdsa", 521}, {"ecdsa", 384}}) {
            keys.push_back(agent->generate_key(type, bits));
            agent->add(keys.back());
        }
        // The certified key is added but not pushed into keys, so keys holds 5 entries while the
        // agent lists 7: the certified key appears both as a plain key and as a certificate.
        auto certified = agent->generate_key("ed25519", 0, "certified");
        agent->certify(certified);
        agent->add(certified);
    }
    // Runs once after the suite; it removes the shared agent and empties keys so that no later
    // suite sees them.
    static void TearDownTestSuite() {
        delete agent;
        agent = nullptr;
        keys.clear();
    }
    static inline SshAgentFixture* agent = nullptr;
    static inline std::vector<GeneratedKey> keys;
};

TEST_F(AgentWithKeys, ListsEveryIdentityWithItsBlobCommentAndType) {
    auto identities = list_identities(agent->socket_path());
    ASSERT_TRUE(identities) << identities.error().debug();
    std::vector<std::string> types;
    for (auto& identity : *identities) types.push_back(identity.key_type);
    // ssh-add adds a certificate after its plain key.
    EXPECT_THAT(types, ElementsAre("ssh-ed25519", "ssh-rsa", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp521",
                                   "ecdsa-sha2-nistp384", "ssh-ed25519", "ssh-ed25519-cert-v01@openssh.com"));
    // Only the first five identities have a matching entry in keys; the certified key's two
    // entries are checked by type alone.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ((*identities)[i].key_blob, blob_of(keys[i])) << keys[i].type;
        EXPECT_EQ((*identities)[i].comment, keys[i].private_path.filename().string() + "@holvex-test");
    }
    // kept_identities drops nistp384 and the certificate but keeps the certified key's plain
    // ed25519 form, leaving 5 of the 7.
    std::vector<std::string> kept;
    for (auto& identity : kept_identities(*identities)) kept.push_back(identity.key_type);
    EXPECT_THAT(kept,
                ElementsAre("ssh-ed25519", "ssh-rsa", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp521", "ssh-ed25519"));
}

TEST_F(AgentWithKeys, SignaturesOfEveryKeptKindVerifyWithOpenSsh) {
    const std::string message = "data to sign for publickey authentication";
    // Indices 0–3 are exactly the kept kinds; nistp384 at index 4 has no signature algorithm and
    // is skipped.
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(keys[i].type);
        auto signature = sign_through_signer(agent->socket_path(), keys[i].type, sshsig_signed_data(message));
        ASSERT_TRUE(signature) << signature.error().debug();
        // An agent signature starts with its algorithm name as a string; for ssh-rsa this must be
        // rsa-sha2-512, which the sign request asks for.
        WireReader reader(*signature);
        EXPECT_EQ(*reader.text(), *signature_algorithm(keys[i].type));
        // The signed bytes must verify against the original message and fail once a single
        // character is appended, which shows ssh-keygen is really checking them.
        EXPECT_TRUE(openssh_verifies(agent->dir(), blob_of(keys[i]), *signature, message));
        EXPECT_FALSE(openssh_verifies(agent->dir(), blob_of(keys[i]), *signature, message + "!"));
    }
}

TEST_F(AgentWithKeys, SigningWithAKeyTheAgentLacksIsAnError) {
    // The stranger key is generated in the agent's directory but never added, so the agent has no
    // private key to sign with.
    auto stranger = holvex::test::generate_ssh_key(agent->dir(), "stranger", "ed25519");
    auto result = run_coroutine([&]() -> boost::asio::awaitable<core::Result<Bytes>> {
        HOLVEX_CO_TRY(auto stream, co_await platform::connect_ssh_agent(agent->socket_path()));
        AgentIdentity identity{blob_of(stranger), "", "ssh-ed25519"};
        co_return co_await AgentClient::over(std::move(stream))->sign(identity, as_bytes("x"));
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "the SSH agent refused to sign");
}

TEST(AgentClient, AnAgentWithoutKeysListsNothing) {
    SshAgentFixture agent;
    auto identities = list_identities(agent.socket_path());
    ASSERT_TRUE(identities) << identities.error().debug();
    EXPECT_TRUE(identities->empty());
}

// Each failure carries the operating system's own text; a 200-character name is longer than a Unix
// socket address can hold.
TEST(AgentClient, MissingOrUnsetSocketGivesTheOperatingSystemText) {
    holvex::test::TempDir dir;
    auto missing = list_identities((dir / "no-agent.sock").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "No such file or directory");
    auto too_long = list_identities((dir / std::string(200, 'x')).string());
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().display(), "File name too long");

    // Clears SSH_AUTH_SOCK for the whole process; with no path to use, connect_ssh_agent reports
    // the same "No such file or directory".
    auto unset = run_coroutine([]() -> boost::asio::awaitable<core::Result<std::string>> {
        unsetenv("SSH_AUTH_SOCK");
        auto stream = co_await platform::connect_ssh_agent();
        if (stream) co_return "connected";
        co_return core::fail(stream.error());
    });
    ASSERT_FALSE(unset);
    EXPECT_EQ(unset.error().display(), "No such file or directory");
}

TEST(AgentClient, ConnectsThroughSshAuthSock) {
    SshAgentFixture agent;
    setenv("SSH_AUTH_SOCK", agent.socket_path().c_str(), 1);
    auto identities = run_coroutine([]() -> boost::asio::awaitable<core::Result<std::vector<AgentIdentity>>> {
        HOLVEX_CO_TRY(auto stream, co_await platform::connect_ssh_agent());
        co_return co_await AgentClient::over(std::move(stream))->request_identities();
    });
    // Unset before the assertions, so that a failing check cannot leave the variable set for later
    // tests.
    unsetenv("SSH_AUTH_SOCK");
    ASSERT_TRUE(identities) << identities.error().debug();
    EXPECT_TRUE(identities->empty());
}

// A peer that answers every request with `reply` (already framed), to show
// how the client meets a hostile or broken agent.
core::Result<std::vector<AgentIdentity>> identities_from_raw_reply(Bytes reply) {
    // Builds a fake agent from a connected pair of local sockets inside the coroutine's own
    // executor.
    return run_coroutine([&]() -> boost::asio::awaitable<core::Result<std::vector<AgentIdentity>>> {
        using Socket = boost::asio::local::stream_protocol::socket;
        auto executor = co_await boost::asio::this_coro::executor;
        Socket ours(executor), theirs(executor);
        boost::asio::local::connect_pair(ours, theirs);
        // The whole reply is written before the client asks anything; the client's request stays
        // unread in the peer's buffer.
        boost::asio::write(theirs, boost::asio::buffer(reply));
        // Shutting down the peer's send side makes the client see end of stream once the canned
        // bytes run out.
        theirs.shutdown(Socket::shutdown_send);
        co_return co_await AgentClient::over(std::move(ours))->request_identities();
    });
}

TEST(AgentClient, RefusesOutOfBoundsAndTruncatedMessages) {
    struct Case {
        const char* name;
        Bytes reply;
        const char* error;
    };
    // The first four bytes are a big-endian length. {0,4,0,1} is 0x00040001 = 262145, one past the
    // accepted maximum. The mid-message case claims 9 bytes but sends only 3 before closing.
    const std::vector<Case> cases = {
        {"zero length", {0, 0, 0, 0}, "SSH agent message length 0 out of bounds"},
        {"over the cap", {0, 4, 0, 1, 12}, "SSH agent message length 262145 out of bounds"},
        {"huge", {0xff, 0xff, 0xff, 0xff}, "SSH agent message length 4294967295 out of bounds"},
        {"closed mid-message", {0, 0, 0, 9, 12, 0, 0}, "the SSH agent closed the connection"},
        {"closed before answering", {}, "the SSH agent closed the connection"},
    };
    for (const auto& c : cases) {
        auto result = identities_from_raw_reply(c.reply);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().message(), c.error) << c.name;
    }
}

// An identity on the wire is a string holding the key blob followed by a comment string; the
// parser reads the key type from the first string inside the blob.
Bytes identity_wire(std::string_view type, std::string_view comment) {
    auto blob = WireWriter().string(type).string("key-bytes").take();
    return WireWriter().string(blob).string(comment).take();
}

TEST(AgentReplyParser, ReadsIdentitiesAndRefusesMalformedOnes) {
    // A body starts with the answer byte (12 here), then a uint32 count, then that many
    // identities.
    auto two =
        WireWriter(12).uint32(2).raw(identity_wire("ssh-ed25519", "a")).raw(identity_wire("ssh-rsa", "b")).take();
    auto parsed = parse_agent_identities_reply(two);
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->size(), 2u);
    EXPECT_EQ((*parsed)[1].key_type, "ssh-rsa");
    EXPECT_EQ((*parsed)[1].comment, "b");

    struct Case {
        const char* name;
        Bytes body;
        bool ok;
        std::size_t count;
    };
    // Answers other than 12, as in the failure and success cases shown, give an empty list rather
    // than an error. Malformed bodies fail: a count with no data, a count far beyond the body, an
    // empty blob with no type string, a comment length of 5 with no bytes after it, and a blob
    // that declares a 9-byte string and holds none.
    const std::vector<Case> cases = {
        {"failure answer", {5}, true, 0},
        {"other answer", {6}, true, 0},
        {"no identities", WireWriter(12).uint32(0).take(), true, 0},
        {"empty body", {}, false, 0},
        {"count without identities", WireWriter(12).uint32(1).take(), false, 0},
        {"count beyond the body", WireWriter(12).uint32(0x10000000).raw(identity_wire("ssh-rsa", "")).take(), false, 0},
        {"blob without type", WireWriter(12).uint32(1).string("").string("c").take(), false, 0},
        {"truncated comment", WireWriter(12).uint32(1).string(WireWriter().string("t").take()).uint32(5).take(), false,
         0},
        {"blob not a string list", WireWriter(12).uint32(1).string(Bytes{0, 0, 0, 9}).string("").take(), false, 0},
    };
    for (const auto& c : cases) {
        auto result = parse_agent_identities_reply(c.body);
        EXPECT_EQ(result.has_value(), c.ok) << c.name;
        if (result) {
            EXPECT_EQ(result->size(), c.count) << c.name;
        }
    }
}

TEST(AgentReplyParser, ReadsSignaturesAndRefusesFailuresAndMalformedOnes) {
    auto signature = WireWriter().string("ssh-ed25519").string("sig").take();
    auto good = parse_agent_sign_reply(WireWriter(14).string(signature).take());
    ASSERT_TRUE(good);
    EXPECT_EQ(*good, signature);

    // Any of the answer bytes 5, 30 or 102 reads as a refusal; 12 is an identities answer and is
    // reported as unexpected. A signature must hold exactly an algorithm string and a signature
    // string: an empty one, one missing its blob, and one with a trailing byte all fail.
    const std::vector<std::pair<Bytes, std::string>> cases = {
        {{5}, "the SSH agent refused to sign"},
        {{30}, "the SSH agent refused to sign"},
        {{102}, "the SSH agent refused to sign"},
        {{12, 0, 0, 0, 0}, "unexpected SSH agent answer 12 to a sign request"},
        {WireWriter(14).string("").take(), "the SSH agent returned a malformed signature"},
        {WireWriter(14).string(WireWriter().string("ssh-ed25519").take()).take(),
         "the SSH agent returned a malformed signature"},
        {WireWriter(14).string(WireWriter().string("ssh-ed25519").string("s").byte(0).take()).take(),
         "the SSH agent returned a malformed signature"},
    };
    for (const auto& [body, error] : cases) {
        auto result = parse_agent_sign_reply(body);
        ASSERT_FALSE(result) << error;
        EXPECT_EQ(result.error().message(), error);
    }
    // A sign answer whose string length claims 1 byte with none present also fails.
    EXPECT_FALSE(parse_agent_sign_reply(Bytes{14, 0, 0, 1}));
}

// A sign request is byte 13, the key blob and the data as strings, then a uint32 of flags.
TEST(AgentRequests, SignRequestAsksRsaKeysForSha512) {
    AgentIdentity rsa{WireWriter().string("ssh-rsa").take(), "", "ssh-rsa"};
    AgentIdentity ed{WireWriter().string("ssh-ed25519").take(), "", "ssh-ed25519"};
    const Bytes data = {1, 2, 3};
    // Flag 4 asks the agent for an rsa-sha2-512 signature; every other key kind sends 0.
    EXPECT_EQ(agent_sign_request(rsa, data), WireWriter(13).string(rsa.key_blob).string(data).uint32(4).take());
    EXPECT_EQ(agent_sign_request(ed, data), WireWriter(13).string(ed.key_blob).string(data).uint32(0).take());
    // An identities request is just the single byte 11, with no body.
    EXPECT_EQ(agent_identities_request(), Bytes{11});
}

TEST(AgentIdentityKinds, KeptKindsAndTheirSignatureAlgorithms) {
    EXPECT_EQ(signature_algorithm("ssh-rsa"), "rsa-sha2-512");
    EXPECT_EQ(signature_algorithm("ssh-ed25519"), "ssh-ed25519");
    EXPECT_EQ(signature_algorithm("ecdsa-sha2-nistp256"), "ecdsa-sha2-nistp256");
    EXPECT_EQ(signature_algorithm("ecdsa-sha2-nistp521"), "ecdsa-sha2-nistp521");
    // Anything outside the four kept kinds, including certificates, security-key types and the
    // empty string, is both not kept and has no signature algorithm.
    for (auto skipped :
         {"ecdsa-sha2-nistp384", "ssh-dss", "ssh-ed25519-cert-v01@openssh.com", "sk-ssh-ed25519@openssh.com", ""}) {
        EXPECT_FALSE(is_kept_identity_kind(skipped)) << skipped;
        EXPECT_EQ(signature_algorithm(skipped), std::nullopt) << skipped;
    }
}

}  // namespace
