/*
 * Implements the packet ciphers of the header on top of OpenSSL. PacketCipher::create picks a
 * class from the negotiated names: none, ChaCha20-Poly1305, AES-256-GCM, or AES-CTR with an HMAC
 * found by MAC name. It first checks through cipher_sizes that the key material is long enough.
 * Each object keeps its OpenSSL contexts for the life of one direction, so calls must come in
 * packet order: seal for each outgoing packet, and open_length then open for each incoming one.
 * CTR keeps its keystream position across calls, GCM steps its own IV, and ChaCha20 restarts its
 * keystream from the sequence number on every call.
 */
#include "ssh/packet_cipher.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>

namespace holvex::ssh {
namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
using MacCtx = std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)>;

CipherCtx new_cipher_ctx() {
    return CipherCtx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
}

// Reads the big-endian 32-bit length field as SSH sends it.
std::uint32_t load_be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// The fetched algorithm handle is freed once the context holds its own reference. A key and digest
// are set only when a digest is named (HMAC). Poly1305 gets neither here and is keyed per packet
// in poly.
MacCtx new_mac_ctx(const char* name, const char* digest, ByteView key) {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, name, nullptr);
    MacCtx ctx(EVP_MAC_CTX_new(mac), &EVP_MAC_CTX_free);
    EVP_MAC_free(mac);
    if (digest) {
        OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digest), 0),
                               OSSL_PARAM_construct_end()};
        // The HMAC key is set once here; mac() later re-initialises with a null key, which reuses
        // this one.
        EVP_MAC_init(ctx.get(), key.data(), key.size(), params);
    }
    return ctx;
}

// One step of a stream cipher over `n` bytes, from `in` to `out` (the same or apart).
void cipher_update(EVP_CIPHER_CTX* ctx, std::uint8_t* out, const std::uint8_t* in, std::size_t n) {
    // Stream and counter modes emit exactly n bytes per call, so callers can treat `out` as
    // holding the result without reading the count.
    int written = 0;
    EVP_CipherUpdate(ctx, out, &written, in, static_cast<int>(n));
}

// Used before the first key exchange: 8-byte alignment with the length counted, no tag. Seal only
// copies the body into place, and open accepts every packet as it is.
class NoCipher final : public PacketCipher {
public:
    std::size_t block_size() const override { return 8; }
    std::size_t tag_size() const override { return 0; }
    bool length_outside_alignment() const override { return false; }
    void seal(std::uint32_t, const PacketPlain& plain, std::uint8_t*) override { plain.place_body(); }
    std::uint32_t open_length(std::uint32_t, std::uint8_t* packet) override { return load_be32(packet); }
    bool open(std::uint32_t, std::uint8_t*, std::size_t, const std::uint8_t*) override { return true; }
};

// chacha20-poly1305@openssh.com: the length is encrypted with the second key
// half, the packet with the first; the Poly1305 key is the first keystream
// block of the first half.
class ChaChaPoly final : public PacketCipher {
public:
    // The 64-byte key is split in two. Bytes 0..31 key main_, which covers the payload and the
    // Poly1305 key. Bytes 32..63 key header_, which covers only the length field. The IV is set
    // per packet by start.
    explicit ChaChaPoly(ByteView key)
        : main_(new_cipher_ctx()), header_(new_cipher_ctx()), mac_(new_mac_ctx("POLY1305", nullptr, {})) {
        EVP_EncryptInit_ex(main_.get(), EVP_chacha20(), nullptr, key.data(), nullptr);
        EVP_EncryptInit_ex(header_.get(), EVP_chacha20(), nullptr, key.data() + 32, nullptr);
    }
    std::size_t block_size() const override { return 8; }
    std::size_t tag_size() const override { return 16; }
    bool length_outside_alignment() const override { return true; }

    // The length is encrypted first with header_ at counter 0. The rest of the packet from offset
    // 4, with the body brought in from the caller, is encrypted with main_ from counter 1. The tag
    // is then taken over the whole encrypted packet, length included.
    void seal(std::uint32_t seq, const PacketPlain& plain, std::uint8_t* tag) override {
        crypt(header_.get(), seq, 0, plain.packet, 4);
        start(main_.get(), seq, 1);
        plain.in_parts(4, [&](std::uint8_t* out, const std::uint8_t* in, std::size_t n) {
            cipher_update(main_.get(), out, in, n);
        });
        poly(seq, plain.packet, plain.len, tag);
    }
    // Decrypts a copy and leaves the wire bytes encrypted, because open computes the tag over the
    // ciphertext, encrypted length included, and decrypts the length itself afterwards.
    std::uint32_t open_length(std::uint32_t seq, std::uint8_t* packet) override {
        std::uint8_t clear[4];
        std::memcpy(clear, packet, 4);
        crypt(header_.get(), seq, 0, clear, 4);
        return load_be32(clear);
    }
    // The tag is checked in constant time before anything is decrypted, so a forged packet is
    // never turned into plaintext. `len` counts from the length field, so len - 4 is the rest of
    // the packet.
    bool open(std::uint32_t seq, std::uint8_t* packet, std::size_t len, const std::uint8_t* tag) override {
        std::uint8_t expected[16];
        poly(seq, packet, len, expected);
        if (CRYPTO_memcmp(expected, tag, 16) != 0) return false;
        crypt(header_.get(), seq, 0, packet, 4);
        crypt(main_.get(), seq, 1, packet + 4, len - 4);
        return true;
    }

private:
    // OpenSSL's IV is a 32-bit little-endian counter and a 96-bit nonce; the
    // 64-bit counter and 64-bit nonce layout of this cipher maps onto it.
    static void start(EVP_CIPHER_CTX* ctx, std::uint32_t seq, std::uint8_t counter) {
        // Byte 0 is the block counter, the low byte of OpenSSL's little-endian counter. Bytes
        // 4..11 stay zero. Bytes 12..15 hold seq big-endian as the low half of the 64-bit nonce.
        // For example, seq 5 at counter 1 gives 01 followed by fourteen zero bytes and then 05.
        std::uint8_t iv[16] = {counter,
                               0,
                               0,
                               0,
                               0,
                               0,
                               0,
                               0,
                               0,
                               0,
                               0,
                               0,
                               std::uint8_t(seq >> 24),
                               std::uint8_t(seq >> 16),
                               std::uint8_t(seq >> 8),
                               std::uint8_t(seq)};
        // Cipher and key stay as the constructor set them; only the IV, and with it counter and
        // nonce, is reset.
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, iv);
    }
    // Each call starts a fresh keystream at the given block, so the order of calls within a packet
    // does not matter.
    static void crypt(EVP_CIPHER_CTX* ctx, std::uint32_t seq, std::uint8_t counter, std::uint8_t* data,
                      std::size_t len) {
        start(ctx, seq, counter);
        cipher_update(ctx, data, data, len);
    }
    // The Poly1305 one-time key is the first 32 keystream bytes of main_ at counter 0 for this
    // sequence number, got by encrypting zeros. That is why the payload starts at counter 1.
    void poly(std::uint32_t seq, const std::uint8_t* packet, std::size_t len, std::uint8_t* tag) {
        std::uint8_t poly_key[32] = {};
        crypt(main_.get(), seq, 0, poly_key, sizeof poly_key);
        // Keying anew for every packet lets one context serve all packets.
        EVP_MAC_init(mac_.get(), poly_key, sizeof poly_key, nullptr);
        EVP_MAC_update(mac_.get(), packet, len);
        std::size_t out = 0;
        EVP_MAC_final(mac_.get(), tag, &out, 16);
        // The one-time key is wiped once the tag is written.
        OPENSSL_cleanse(poly_key, sizeof poly_key);
    }

    CipherCtx main_, header_;
    MacCtx mac_;
};

// aes256-gcm@openssh.com: the length is authenticated data; the invocation
// counter (last 8 IV bytes) counts packets.
class AesGcm final : public PacketCipher {
public:
    // The IV length must be set to 12 before key and IV are given. The IV itself is supplied again
    // for each packet from iv_.
    AesGcm(ByteView key, ByteView iv, bool encrypt) : ctx_(new_cipher_ctx()) {
        std::memcpy(iv_, iv.data(), 12);
        EVP_CipherInit_ex(ctx_.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt);
        EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr);
        EVP_CipherInit_ex(ctx_.get(), nullptr, nullptr, key.data(), nullptr, encrypt);
    }
    std::size_t block_size() const override { return 16; }
    std::size_t tag_size() const override { return 16; }
    bool length_outside_alignment() const override { return true; }

    // The 4 length bytes go in as additional authenticated data (null output), so they stay clear
    // but are covered by the tag. The final call produces no bytes for GCM; the 16-byte tag is
    // then read out. seq is unused: the invocation counter in iv_ takes its place.
    void seal(std::uint32_t, const PacketPlain& plain, std::uint8_t* tag) override {
        int out = 0;
        EVP_CipherInit_ex(ctx_.get(), nullptr, nullptr, nullptr, iv_, 1);
        EVP_CipherUpdate(ctx_.get(), nullptr, &out, plain.packet, 4);
        plain.in_parts(4, [&](std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
            cipher_update(ctx_.get(), to, from, n);
        });
        EVP_CipherFinal_ex(ctx_.get(), plain.packet + plain.len, &out);
        EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_GET_TAG, 16, tag);
        next_iv();
    }
    // Under GCM the length travels in clear and is only authenticated.
    std::uint32_t open_length(std::uint32_t, std::uint8_t* packet) override { return load_be32(packet); }
    // Unlike ChaCha20-Poly1305, the rest is decrypted before the tag is known. The verdict comes
    // from the final call, and the IV advances whatever it is.
    bool open(std::uint32_t, std::uint8_t* packet, std::size_t len, const std::uint8_t* tag) override {
        int out = 0;
        std::uint8_t final_block[16];
        EVP_CipherInit_ex(ctx_.get(), nullptr, nullptr, nullptr, iv_, 0);
        EVP_CipherUpdate(ctx_.get(), nullptr, &out, packet, 4);
        cipher_update(ctx_.get(), packet + 4, packet + 4, len - 4);
        EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_SET_TAG, 16, const_cast<std::uint8_t*>(tag));
        bool ok = EVP_CipherFinal_ex(ctx_.get(), final_block, &out) == 1;
        next_iv();
        return ok;
    }

private:
    // Treats bytes 4..11 as a 64-bit big-endian counter and carries from byte 11 upward; bytes
    // 0..3 stay fixed. For example, ending 00 ff becomes 01 00.
    void next_iv() {
        for (int i = 11; i >= 4; --i)
            if (++iv_[i] != 0) break;
    }
    CipherCtx ctx_;
    std::uint8_t iv_[12];
};

// AES-CTR with an HMAC over the sequence number and the packet: of the
// plaintext (MAC-then-encrypt) or of the ciphertext (encrypt-then-MAC).
class AesCtrHmac final : public PacketCipher {
public:
    // The CTR context is set up once with key and IV, and its counter runs on across all packets
    // of the direction.
    AesCtrHmac(const EVP_CIPHER* cipher, ByteView key, ByteView iv, const char* digest, ByteView mac_key,
               std::size_t mac_size, bool etm)
        : ctx_(new_cipher_ctx()), mac_(new_mac_ctx("HMAC", digest, mac_key)), mac_size_(mac_size), etm_(etm) {
        EVP_EncryptInit_ex(ctx_.get(), cipher, nullptr, key.data(), iv.data());
    }
    std::size_t block_size() const override { return 16; }
    std::size_t tag_size() const override { return mac_size_; }
    bool length_outside_alignment() const override { return etm_; }
    // With MAC-then-encrypt the length is encrypted, so a whole 16-byte AES block must arrive and
    // be decrypted to read it. With encrypt-then-MAC it is clear and 4 bytes suffice.
    std::size_t length_prefix_size() const override { return etm_ ? 4 : 16; }

    void seal(std::uint32_t seq, const PacketPlain& plain, std::uint8_t* tag) override {
        // The length stays clear, and the MAC is taken over the ciphertext that follows it.
        if (etm_) {
            plain.in_parts(4, [&](std::uint8_t* out, const std::uint8_t* in, std::size_t n) {
                cipher_update(ctx_.get(), out, in, n);
            });
            mac(seq, plain.packet, plain.len, tag);
        } else {
            // The MAC is of the plaintext: it is put in place first.
            plain.place_body();
            mac(seq, plain.packet, plain.len, tag);
            // After the MAC, the whole packet is encrypted, length included.
            crypt(plain.packet, plain.len);
        }
    }
    std::uint32_t open_length(std::uint32_t, std::uint8_t* packet) override {
        // Decrypting the first block in place moves the keystream on by 16 bytes; open continues
        // from byte 16, so the stream stays aligned. This is why it must run once per packet.
        if (!etm_) crypt(packet, 16);
        return load_be32(packet);
    }
    bool open(std::uint32_t seq, std::uint8_t* packet, std::size_t len, const std::uint8_t* tag) override {
        std::uint8_t expected[EVP_MAX_MD_SIZE];
        // The MAC over the ciphertext is checked in constant time, comparing mac_size_ bytes,
        // before any decryption.
        if (etm_) {
            mac(seq, packet, len, expected);
            if (CRYPTO_memcmp(expected, tag, mac_size_) != 0) return false;
            crypt(packet + 4, len - 4);
            return true;
        }
        // The first 16 bytes were already decrypted by open_length; the rest is decrypted and the
        // MAC is checked over the plaintext.
        crypt(packet + 16, len - 16);
        mac(seq, packet, len, expected);
        return CRYPTO_memcmp(expected, tag, mac_size_) == 0;
    }

private:
    void crypt(std::uint8_t* data, std::size_t len) { cipher_update(ctx_.get(), data, data, len); }
    // The MAC input is the sequence number as 32-bit big-endian followed by the packet. It writes
    // the full digest, which is at most EVP_MAX_MD_SIZE.
    void mac(std::uint32_t seq, const std::uint8_t* packet, std::size_t len, std::uint8_t* tag) {
        const std::uint8_t seq_be[4] = {std::uint8_t(seq >> 24), std::uint8_t(seq >> 16), std::uint8_t(seq >> 8),
                                        std::uint8_t(seq)};
        EVP_MAC_init(mac_.get(), nullptr, 0, nullptr);
        EVP_MAC_update(mac_.get(), seq_be, 4);
        EVP_MAC_update(mac_.get(), packet, len);
        std::size_t out = 0;
        EVP_MAC_final(mac_.get(), tag, &out, EVP_MAX_MD_SIZE);
    }

    CipherCtx ctx_;
    MacCtx mac_;
    std::size_t mac_size_;
    bool etm_;
};

// digest is an OpenSSL digest name; size is both the tag length and the MAC key length, in bytes.
struct MacInfo {
    const char* digest;
    std::size_t size;
    bool etm;
};

// Maps names to their parameters. An unknown or empty name is an error.
core::Result<MacInfo> mac_info(const std::string& mac) {
    if (mac == "hmac-sha2-512-etm@openssh.com") return MacInfo{"SHA512", 64, true};
    if (mac == "hmac-sha2-256-etm@openssh.com") return MacInfo{"SHA256", 32, true};
    if (mac == "hmac-sha2-512") return MacInfo{"SHA512", 64, false};
    if (mac == "hmac-sha2-256") return MacInfo{"SHA256", 32, false};
    if (mac == "hmac-sha1-etm@openssh.com") return MacInfo{"SHA1", 20, true};
    if (mac == "hmac-sha1") return MacInfo{"SHA1", 20, false};
    return core::fail("unsupported MAC " + mac);
}

// Null for any name other than these three, which cipher_sizes turns into an error.
const EVP_CIPHER* ctr_cipher(const std::string& cipher) {
    if (cipher == "aes256-ctr") return EVP_aes_256_ctr();
    if (cipher == "aes192-ctr") return EVP_aes_192_ctr();
    if (cipher == "aes128-ctr") return EVP_aes_128_ctr();
    return nullptr;
}

}  // namespace

void PacketPlain::place_body() const {
    // Skipped when empty, so an empty view's data pointer is not passed to memcpy.
    if (!body.empty()) std::memcpy(packet + body_at, body.data(), body.size());
}

// The AEAD ciphers ignore the MAC name. ChaCha20 needs 64 key bytes (two 32-byte keys) and no IV;
// GCM needs a 32-byte key and a 12-byte IV. CTR takes its key length from OpenSSL (32 for
// aes256-ctr) and a 16-byte IV. "none" is rejected here.
core::Result<CipherSizes> cipher_sizes(const std::string& cipher, const std::string& mac) {
    if (cipher == "chacha20-poly1305@openssh.com") return CipherSizes{64, 0, 0};
    if (cipher == "aes256-gcm@openssh.com") return CipherSizes{32, 12, 0};
    auto* evp = ctr_cipher(cipher);
    if (!evp) return core::fail("unsupported cipher " + cipher);
    HOLVEX_TRY(auto info, mac_info(mac));
    return CipherSizes{static_cast<std::size_t>(EVP_CIPHER_get_key_length(evp)), 16, info.size};
}

core::Result<std::unique_ptr<PacketCipher>> PacketCipher::create(const DirectionKeys& keys, bool encrypt) {
    // "none" must be caught before cipher_sizes, which rejects it.
    if (keys.cipher == "none") return std::make_unique<NoCipher>();
    HOLVEX_TRY(auto sizes, cipher_sizes(keys.cipher, keys.mac));
    // The lengths are minimums: longer material passes, and the constructors read only the prefix
    // they need.
    if (keys.key.size() < sizes.key || keys.iv.size() < sizes.iv || keys.mac_key.size() < sizes.mac_key)
        return core::fail("key material too short for " + keys.cipher);
    if (keys.cipher == "chacha20-poly1305@openssh.com") return std::make_unique<ChaChaPoly>(keys.key);
    if (keys.cipher == "aes256-gcm@openssh.com") return std::make_unique<AesGcm>(keys.key, keys.iv, encrypt);
    HOLVEX_TRY(auto info, mac_info(keys.mac));
    return std::make_unique<AesCtrHmac>(ctr_cipher(keys.cipher), keys.key, keys.iv, info.digest, keys.mac_key,
                                        info.size, info.etm);
}

}  // namespace holvex::ssh
