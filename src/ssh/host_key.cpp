/*
 * Checks a server's host-key signature. The negotiated algorithm name is mapped to a key type and
 * hash, the public key is rebuilt from its wire blob as an OpenSSL key, and the signature blob is
 * verified over the given data. Ed25519 keys come from 32 raw bytes, and RSA keys from their
 * exponent and modulus within size bounds. parse_host_key only reads the type and keeps the whole
 * blob for later comparison.
 */
#include "ssh/host_key.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>

namespace holvex::ssh {
namespace {

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

struct Algorithm {
    std::string_view key_type;
    const EVP_MD* md;  // null for ed25519
};

// The three RSA names share one key type and differ only in hash; plain ssh-rsa signs with SHA-1.
core::Result<Algorithm> algorithm_for(std::string_view name) {
    if (name == "ssh-ed25519") return Algorithm{"ssh-ed25519", nullptr};
    if (name == "rsa-sha2-512") return Algorithm{"ssh-rsa", EVP_sha512()};
    if (name == "rsa-sha2-256") return Algorithm{"ssh-rsa", EVP_sha256()};
    if (name == "ssh-rsa") return Algorithm{"ssh-rsa", EVP_sha1()};
    return core::fail("unsupported host key algorithm " + std::string(name));
}

core::Result<PkeyPtr> ed25519_key(WireReader& r) {
    HOLVEX_TRY(auto pk, r.string());
    // An Ed25519 public key is exactly 32 bytes, so any other length is refused before OpenSSL
    // sees it.
    if (pk.size() != 32) return core::fail("invalid ssh-ed25519 host key");
    PkeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pk.data(), pk.size()), &EVP_PKEY_free);
    if (!key) return core::fail("invalid ssh-ed25519 host key");
    return key;
}

core::Result<PkeyPtr> rsa_key(WireReader& r) {
    // The wire form lists the exponent before the modulus.
    HOLVEX_TRY(auto e, r.mpint_unsigned());
    HOLVEX_TRY(auto n, r.mpint_unsigned());
    // Accepts moduli of 1024 to 16384 bits and exponents of 1 to 8 bytes. A 2048-bit modulus is
    // 256 bytes: 256*8 = 2048 is at least 1024, and 256 is at most 2048.
    if (n.size() * 8 < 1024 || n.size() > 16384 / 8 || e.empty() || e.size() > 8)
        return core::fail("invalid ssh-rsa host key");
    using BnPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
    BnPtr bn_n(BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr), &BN_free);
    BnPtr bn_e(BN_bin2bn(e.data(), static_cast<int>(e.size()), nullptr), &BN_free);
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> bld(OSSL_PARAM_BLD_new(), &OSSL_PARAM_BLD_free);
    OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, bn_n.get());
    OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, bn_e.get());
    std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(bld.get()),
                                                                   &OSSL_PARAM_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr),
                                                                    &EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    // Builds a public-only key from the n and e parameters. A failure at any of these steps is
    // reported as an invalid key.
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0)
        return core::fail("invalid ssh-rsa host key");
    return PkeyPtr(key, &EVP_PKEY_free);
}

}  // namespace

core::Result<HostKey> parse_host_key(ByteView blob) {
    WireReader r(blob);
    HOLVEX_TRY(auto type, r.text());
    return HostKey{std::move(type), Bytes(blob.begin(), blob.end())};
}

core::Status verify_host_signature(std::string_view algorithm, ByteView key_blob, ByteView signature_blob,
                                   ByteView data) {
    HOLVEX_TRY(auto alg, algorithm_for(algorithm));
    WireReader kr(key_blob);
    HOLVEX_TRY(auto key_type, kr.text());
    // This check stops an RSA signature name from being used with an Ed25519 key, and the reverse.
    if (key_type != alg.key_type)
        return core::fail("host key type " + key_type + " does not match " + std::string(algorithm));
    // A non-null hash marks RSA. Either reader continues from just after the key type.
    core::Result<PkeyPtr> key = alg.md ? rsa_key(kr) : ed25519_key(kr);
    if (!key) return core::fail(key.error());

    WireReader sr(signature_blob);
    HOLVEX_TRY(auto sig_name, sr.text());
    HOLVEX_TRY(auto sig, sr.string());
    // The name inside the signature must be exactly the negotiated one, so an ssh-rsa signature
    // cannot stand in for rsa-sha2-256.
    if (sig_name != algorithm) return core::fail("host key signature algorithm " + sig_name + " was not negotiated");
    Bytes padded(sig.begin(), sig.end());
    if (alg.md) {
        // A signature shorter than the modulus is left-padded with zeros.
        auto size = static_cast<std::size_t>(EVP_PKEY_get_size(key->get()));
        if (padded.size() > size) return core::fail("invalid host key signature");
        // For a 2048-bit key the size is 256. A 255-byte signature gets one leading zero, and a
        // 257-byte one was refused just above.
        padded.insert(padded.begin(), size - padded.size(), 0);
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // With a null hash, as for Ed25519, OpenSSL checks the whole message in the one-shot verify.
    // For RSA it hashes the data with the chosen digest first.
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, alg.md, nullptr, key->get()) <= 0 ||
        EVP_DigestVerify(ctx.get(), padded.data(), padded.size(), data.data(), data.size()) != 1)
        return core::fail("host key signature is invalid");
    return {};
}

}  // namespace holvex::ssh
