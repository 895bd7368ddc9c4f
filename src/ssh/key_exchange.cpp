/*
 * Implements the client half of two key-exchange families behind KeyExchange: X25519, and modular
 * Diffie-Hellman over fixed groups with generator 2. Each object makes its secret and public value
 * at construction, and init_message carries the public value. finish reads the server's value from
 * the reply, checks it, and returns the shared secret along with both public values in the form
 * the exchange hash takes. create picks the class from the method name, and derive_key stretches
 * the secret into keys.
 */
#include "ssh/key_exchange.hpp"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>

#include "ssh/messages.hpp"

namespace holvex::ssh {
namespace {

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
using BnPtr = std::unique_ptr<BIGNUM, decltype(&BN_clear_free)>;

class Curve25519 final : public KeyExchange {
public:
    // Generates a fresh X25519 key pair for each object and caches its 32-byte public value for
    // the init message and the hash.
    Curve25519() : key_(nullptr, &EVP_PKEY_free) {
        PkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr), &EVP_PKEY_CTX_free);
        EVP_PKEY* key = nullptr;
        EVP_PKEY_keygen_init(ctx.get());
        EVP_PKEY_keygen(ctx.get(), &key);
        key_.reset(key);
        std::size_t len = public_.size();
        EVP_PKEY_get_raw_public_key(key_.get(), public_.data(), &len);
    }
    HashKind hash() const override { return HashKind::sha256; }
    Bytes init_message() const override { return WireWriter(Message::kex_init).string(ByteView(public_)).take(); }

    // Consumes only the server's public value from `reply`, leaving the reader at the field after
    // it.
    core::Result<KexSecret> finish(WireReader& reply) override {
        HOLVEX_TRY(auto server_public, reply.string());
        if (server_public.size() != 32) return core::fail("invalid curve25519 public key from server");
        PkeyPtr peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, server_public.data(), 32), &EVP_PKEY_free);
        if (!peer) return core::fail("invalid curve25519 public key from server");
        PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key_.get(), nullptr), &EVP_PKEY_CTX_free);
        std::uint8_t shared[32];
        std::size_t len = sizeof shared;
        if (EVP_PKEY_derive_init(ctx.get()) <= 0 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) <= 0 ||
            EVP_PKEY_derive(ctx.get(), shared, &len) <= 0 || len != 32)
            return core::fail("curve25519 key agreement failed");
        // An all-zero result means a low-order point was sent.
        static const std::uint8_t zero[32] = {};
        if (CRYPTO_memcmp(shared, zero, 32) == 0) return core::fail("invalid curve25519 public key from server");
        KexSecret s;
        // Each value is a length-prefixed string, the client's first, in the order the exchange
        // hash takes them.
        s.hashed_values = WireWriter().string(ByteView(public_)).string(server_public).take();
        // The 32 raw bytes are encoded as an unsigned mpint, the form K takes in the hash and in
        // derive_key.
        s.shared_secret = WireWriter().mpint_unsigned(ByteView(shared, 32)).take();
        // The local copy of the secret is wiped once it has been encoded.
        OPENSSL_cleanse(shared, sizeof shared);
        return s;
    }

private:
    PkeyPtr key_;
    std::array<std::uint8_t, 32> public_{};
};

// Gives big-endian bytes with no leading zeros; a zero value gives an empty vector.
Bytes bn_bytes(const BIGNUM* n) {
    Bytes out(BN_num_bytes(n));
    BN_bn2bin(n, out.data());
    return out;
}

class DiffieHellman final : public KeyExchange {
public:
    // Takes ownership of `prime`. The private exponent x has `exponent_bits` bits with the top one
    // set, so with 512 it lies in [2^511, 2^512). The public value is e = 2^x mod p.
    DiffieHellman(BIGNUM* prime, int exponent_bits, HashKind hash)
        : p_(prime, &BN_clear_free), x_(BN_new(), &BN_clear_free), e_(BN_new(), &BN_clear_free), hash_(hash) {
        BnPtr g(BN_new(), &BN_clear_free);
        BN_set_word(g.get(), 2);
        std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), &BN_CTX_free);
        BN_priv_rand(x_.get(), exponent_bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
        BN_mod_exp(e_.get(), g.get(), x_.get(), p_.get(), ctx.get());
    }
    HashKind hash() const override { return hash_; }
    Bytes init_message() const override {
        auto e = bn_bytes(e_.get());
        return WireWriter(Message::kex_init).mpint_unsigned(e).take();
    }

    // Consumes one mpint from `reply`, leaving the reader after it.
    core::Result<KexSecret> finish(WireReader& reply) override {
        HOLVEX_TRY(auto f_bytes, reply.mpint_unsigned());
        // A value with more bytes than p cannot be below p, so it is refused before conversion.
        // With the 2048-bit group, anything over 256 bytes fails here.
        if (f_bytes.size() > static_cast<std::size_t>(BN_num_bytes(p_.get())))
            return core::fail("invalid Diffie-Hellman value from server");
        BnPtr f(BN_bin2bn(f_bytes.data(), static_cast<int>(f_bytes.size()), nullptr), &BN_clear_free);
        // p-1 is the upper bound for the range check below. f values of 0, 1 and p-1 would make
        // the shared secret 0, 1 or ±1.
        BnPtr p_minus_1(BN_dup(p_.get()), &BN_clear_free);
        BN_sub_word(p_minus_1.get(), 1);
        // 1 < f < p-1
        if (BN_cmp(f.get(), BN_value_one()) <= 0 || BN_cmp(f.get(), p_minus_1.get()) >= 0)
            return core::fail("invalid Diffie-Hellman value from server");
        std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), &BN_CTX_free);
        BnPtr k(BN_new(), &BN_clear_free);
        BN_mod_exp(k.get(), f.get(), x_.get(), p_.get(), ctx.get());
        auto k_bytes = bn_bytes(k.get());
        KexSecret s;
        // The hashed values are mpint e, then mpint f, the client's first.
        s.hashed_values = WireWriter().mpint_unsigned(bn_bytes(e_.get())).mpint_unsigned(f_bytes).take();
        s.shared_secret = WireWriter().mpint_unsigned(k_bytes).take();
        // The byte copy of k is wiped after encoding. The BIGNUMs are cleared by BN_clear_free
        // when they are destroyed.
        OPENSSL_cleanse(k_bytes.data(), k_bytes.size());
        return s;
    }

private:
    BnPtr p_, x_, e_;
    HashKind hash_;
};

}  // namespace

core::Result<std::unique_ptr<KeyExchange>> KeyExchange::create(std::string_view name) {
    // Both names select the same X25519 method.
    if (name == "curve25519-sha256" || name == "curve25519-sha256@libssh.org") return std::make_unique<Curve25519>();
    // Group 14 uses the 2048-bit prime with a 512-bit exponent, and group 1 uses the 1024-bit
    // prime with a 256-bit one. Each call builds a new prime that the object then owns and frees.
    if (name == "diffie-hellman-group14-sha256")
        return std::make_unique<DiffieHellman>(BN_get_rfc3526_prime_2048(nullptr), 512, HashKind::sha256);
    if (name == "diffie-hellman-group14-sha1")
        return std::make_unique<DiffieHellman>(BN_get_rfc3526_prime_2048(nullptr), 512, HashKind::sha1);
    if (name == "diffie-hellman-group1-sha1")
        return std::make_unique<DiffieHellman>(BN_get_rfc2409_prime_1024(nullptr), 256, HashKind::sha1);
    return core::fail("unsupported key exchange method " + std::string(name));
}

Bytes derive_key(HashKind hash, ByteView shared_secret, ByteView exchange_hash, char letter, ByteView session_id,
                 std::size_t size) {
    const std::uint8_t letter_byte = static_cast<std::uint8_t>(letter);
    Bytes key = Digest(hash)
                    .update(shared_secret)
                    .update(exchange_hash)
                    .update(ByteView(&letter_byte, 1))
                    .update(session_id)
                    .finish();
    // Each round hashes K, H and everything produced so far, which is K1 || ... || Kn-1.
    while (key.size() < size) {
        const Bytes next = Digest(hash).update(shared_secret).update(exchange_hash).update(key).finish();
        key.insert(key.end(), next.begin(), next.end());
    }
    // Example with SHA-256 and size 40. K1 gives 32 bytes, one round appends K2 to reach 64, and
    // the result is cut to 40. A size up to the digest length needs only K1.
    key.resize(size);
    return key;
}

}  // namespace holvex::ssh
