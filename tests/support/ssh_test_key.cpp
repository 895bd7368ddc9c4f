/*
 * Generates an in-memory Ed25519 key with OpenSSL and keeps it in a shared_ptr released by
 * EVP_PKEY_free. Its public key is stored as an SSH wire blob of the type string followed by the
 * raw key bytes. The authorized_keys line is that blob in base64, and signer() returns a coroutine
 * closure that holds its own reference to the key.
 */
#include "support/ssh_test_key.hpp"

#include <openssl/evp.h>

namespace holvex::test {

TestKey::TestKey() {
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &key);
    EVP_PKEY_CTX_free(ctx);
    key_.reset(key, &EVP_PKEY_free);
    std::uint8_t pk[32];
    std::size_t len = sizeof pk;
    EVP_PKEY_get_raw_public_key(key, pk, &len);
    blob_ = ssh::WireWriter().string("ssh-ed25519").string(ssh::ByteView(pk, len)).take();
}

std::string TestKey::authorized_keys_line() const {
    // Four characters per three input bytes, rounded up, plus one for the NUL that EVP_EncodeBlock
    // writes; the string is then cut to the returned length.
    std::string b64(4 * ((blob_.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), blob_.data(), static_cast<int>(blob_.size()));
    b64.resize(static_cast<std::size_t>(n));
    return "ssh-ed25519 " + b64 + " holvex-test";
}

ssh::Signer TestKey::signer() const {
    auto key = key_;
    return [key](ssh::ByteView data) -> boost::asio::awaitable<core::Result<ssh::Bytes>> {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        std::uint8_t sig[64];
        std::size_t len = sizeof sig;
        bool ok = EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key.get()) == 1 &&
                  EVP_DigestSign(ctx, sig, &len, data.data(), data.size()) == 1;
        EVP_MD_CTX_free(ctx);
        if (!ok) co_return core::fail("signing failed");
        // The signature is wrapped the same way as the key blob: the type string, then the raw
        // signature bytes.
        co_return ssh::WireWriter().string("ssh-ed25519").string(ssh::ByteView(sig, len)).take();
    };
}

}  // namespace holvex::test
