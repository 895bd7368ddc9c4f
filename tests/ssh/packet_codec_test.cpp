/*
 * Tests the SSH packet layer and algorithm negotiation. A PacketWriter appends framed, optionally
 * compressed and encrypted packets to a PacketBuffer. A PacketReader is fed through space() and
 * commit() and hands back payloads from next(). Both are keyed with the same DirectionKeys, so one
 * side's output must decode on the other. Further tests cover length and padding limits, delayed
 * zlib, the decompressed-size limit, and KEXINIT negotiation.
 */
#include "ssh/packet_codec.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "ssh/kexinit.hpp"

using namespace holvex;
using namespace holvex::ssh;

namespace {

// The IV is filled with 0x11, the MAC key with 0x33, and the key is overwritten with i * 7 so its
// bytes differ. The check is EXPECT, not ASSERT, so a suite that cipher_sizes does not know still
// goes on to dereference sizes.
DirectionKeys keys_for(const std::string& cipher, const std::string& mac) {
    auto sizes = cipher_sizes(cipher, mac);
    EXPECT_TRUE(sizes) << cipher << " " << mac;
    DirectionKeys k{cipher, mac, Bytes(sizes->iv, 0x11), Bytes(sizes->key, 0x22), Bytes(sizes->mac_key, 0x33)};
    for (std::size_t i = 0; i < k.key.size(); ++i) k.key[i] = static_cast<std::uint8_t>(i * 7);
    return k;
}

// Copies as much as the reader's free space takes, commits it and repeats until all bytes are
// handed over. This works whatever buffer size the reader offers.
void feed(PacketReader& reader, ByteView bytes) {
    while (!bytes.empty()) {
        auto space = reader.space();
        auto n = std::min(space.size(), bytes.size());
        std::memcpy(space.data(), bytes.data(), n);
        reader.commit(n);
        bytes = bytes.subspan(n);
    }
}

struct Suite {
    std::string cipher, mac;
};

class PacketRoundTrip : public ::testing::TestWithParam<Suite> {};

}  // namespace

// Runs once per cipher and MAC suite from the instantiation below, each time with and without
// zlib.
TEST_P(PacketRoundTrip, CarriesPayloadsInOrderAndRefusesATamperedPacket) {
    auto keys = keys_for(GetParam().cipher, GetParam().mac);
    for (const char* compression : {"none", "zlib"}) {
        PacketWriter writer;
        PacketReader reader;
        ASSERT_TRUE(writer.set_keys(keys, compression, false));
        ASSERT_TRUE(reader.set_keys(keys, compression, false));
        PacketBuffer wire;
        std::vector<Bytes> payloads;
        // Each payload whole, then as a message header and its data apart.
        for (std::size_t size : {1u, 15u, 16u, 17u, 1000u, 32768u + 9u}) {
            Bytes p(size, static_cast<std::uint8_t>(size));
            p[0] = 94;
            for (std::size_t i = 1; i < size; i += 7) p[i] = static_cast<std::uint8_t>(i);
            payloads.push_back(p);
            // Each payload is expected twice because it is written twice. For size 1, head is 1
            // and the second part is empty.
            payloads.push_back(p);
            ASSERT_TRUE(writer.write(p, wire));
            const std::size_t head = std::min<std::size_t>(size, 9);
            ASSERT_TRUE(writer.write(ByteView(p).first(head), ByteView(p).subspan(head), wire));
        }
        // Byte by byte for the first packets, then the rest at once.
        for (std::size_t i = 0; i < 40; ++i) feed(reader, ByteView(&wire[i], 1));
        feed(reader, ByteView(wire).subspan(40));
        for (auto& expected : payloads) {
            auto got = reader.next();
            ASSERT_TRUE(got) << got.error().display();
            ASSERT_TRUE(got->has_value());
            EXPECT_TRUE(Bytes((*got)->begin(), (*got)->end()) == expected) << compression;
        }
        // Once everything is consumed, next() succeeds but holds no value, meaning it waits for
        // more bytes.
        EXPECT_FALSE(reader.next()->has_value());
    }

    PacketWriter writer;
    PacketReader reader;
    ASSERT_TRUE(writer.set_keys(keys, "none", false));
    ASSERT_TRUE(reader.set_keys(keys, "none", false));
    PacketBuffer wire;
    ASSERT_TRUE(writer.write(Bytes(100, 94), wire));
    // Flips one bit 20 bytes before the end of the packet. Every suite must then report an
    // incorrect MAC and no payload.
    wire[wire.size() - 20] ^= 1;
    feed(reader, wire);
    auto got = reader.next();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().display(), "message authentication code incorrect");
}

INSTANTIATE_TEST_SUITE_P(EverySuite, PacketRoundTrip,
                         ::testing::Values(Suite{"chacha20-poly1305@openssh.com", ""},
                                           Suite{"aes256-gcm@openssh.com", ""}, Suite{"aes128-ctr", "hmac-sha2-256"},
                                           Suite{"aes192-ctr", "hmac-sha1-etm@openssh.com"},
                                           Suite{"aes256-ctr", "hmac-sha2-512-etm@openssh.com"},
                                           Suite{"aes256-ctr", "hmac-sha1"}));

TEST(PacketReader, RefusesOutOfBoundsLengthsAndPadding) {
    struct Case {
        PacketBuffer wire;
        std::string error;
    };
    // Traces: 3 and 13 are refused as lengths (4 + 13 = 17 is no multiple of 8). With length 12,
    // padding 11 leaves 12 - 1 - 11 = 0 payload bytes, and padding 3 is under the minimum of 4.
    const Case cases[] = {
        {{0x7f, 0xff, 0xff, 0xf8, 4}, "invalid packet length 2147483640"},
        {{0, 0, 0, 3, 1, 2, 3, 4}, "invalid packet length 3"},
        {{0, 0, 0, 13, 4, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, "invalid packet length 13"},
        {{0, 0, 0, 12, 11, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, "invalid padding length 11"},
        {{0, 0, 0, 12, 3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, "invalid padding length 3"},
    };
    for (auto& c : cases) {
        // A reader with no keys set reads plain packets, so these raw bytes are read as cleartext.
        PacketReader reader;
        feed(reader, c.wire);
        auto got = reader.next();
        ASSERT_FALSE(got) << c.error;
        EXPECT_EQ(got.error().display(), c.error);
    }
}

TEST(PacketCodec, DelayedCompressionStartsAtAuthentication) {
    auto keys = keys_for("aes128-ctr", "hmac-sha2-256");
    PacketWriter writer;
    PacketReader reader;
    ASSERT_TRUE(writer.set_keys(keys, "zlib@openssh.com", false));
    ASSERT_TRUE(reader.set_keys(keys, "zlib@openssh.com", false));
    Bytes big(4000, 'a');
    big[0] = 94;
    PacketBuffer before, after;
    ASSERT_TRUE(writer.write(big, before));
    writer.authenticated();
    ASSERT_TRUE(writer.write(big, after));
    // Before authentication the packet is larger than the payload. After it, the 4000 repeated
    // bytes shrink below 1000.
    EXPECT_GT(before.size(), big.size());
    EXPECT_LT(after.size(), big.size() / 4);
    feed(reader, before);
    ASSERT_TRUE(reader.next()->has_value());
    // The reader must switch at the same point as the writer: after the uncompressed packet is
    // read and before the compressed one.
    reader.authenticated();
    feed(reader, after);
    auto got = reader.next();
    ASSERT_TRUE(got && got->has_value());
    EXPECT_TRUE(Bytes((*got)->begin(), (*got)->end()) == big);
}

TEST(PacketCodec, RefusesACompressionBomb) {
    PacketWriter writer;
    PacketReader reader;
    auto keys = keys_for("aes128-ctr", "hmac-sha2-256");
    ASSERT_TRUE(writer.set_keys(keys, "zlib", false));
    ASSERT_TRUE(reader.set_keys(keys, "zlib", false));
    // One byte over max_payload_size of zeros compresses small enough for the writer to send. The
    // reader must refuse it once decompression would pass the limit.
    Bytes huge(max_payload_size + 1, 0);
    PacketBuffer wire;
    ASSERT_TRUE(writer.write(huge, wire));
    feed(reader, wire);
    auto got = reader.next();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().display(), "compressed packet too large");
}

TEST(KexInit, NegotiatesTheClientsFirstChoiceTheServerKnows) {
    AlgorithmPreferences prefs;
    auto client = client_kexinit(prefs, true);
    auto server = client_kexinit(prefs, false);
    // The server lists group14 first, but the client's own order decides, so curve25519 wins.
    // strict_kex_server in the server's list turns strict_kex on.
    server.kex = {"diffie-hellman-group14-sha256", "curve25519-sha256", strict_kex_server};
    server.cipher_s2c = {"aes128-ctr"};
    // hmac-sha2-256 is chosen although the server lists hmac-sha1 first, because the client's
    // order decides.
    server.mac_s2c = {"hmac-sha1", "hmac-sha2-256"};
    // The server guessed a first packet for group14, which differs from the negotiated kex, so
    // that guessed packet must be ignored.
    server.first_kex_follows = true;
    // Encoding and reparsing the server's KEXINIT checks that every list survives the wire format
    // before negotiation.
    auto parsed = KexInit::parse(server.encode());
    ASSERT_TRUE(parsed);
    auto n = negotiate(client, *parsed);
    ASSERT_TRUE(n) << n.error().display();
    EXPECT_EQ(n->kex, "curve25519-sha256");
    EXPECT_EQ(n->cipher_c2s, "chacha20-poly1305@openssh.com");
    // The chacha20-poly1305 cipher carries its own authentication, so no MAC is negotiated for it.
    EXPECT_EQ(n->mac_c2s, "");
    EXPECT_EQ(n->cipher_s2c, "aes128-ctr");
    EXPECT_EQ(n->mac_s2c, "hmac-sha2-256");
    EXPECT_TRUE(n->strict_kex);
    EXPECT_TRUE(n->ignore_guessed_packet);

    // No host key type is shared, so negotiate refuses and lists both sides' offers. This time the
    // unencoded KexInit is used directly.
    server.host_key = {"ssh-dss"};
    auto refused = negotiate(client, server);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(),
              "no matching host key type found: client ssh-ed25519,rsa-sha2-512,rsa-sha2-256 server ssh-dss");
}
