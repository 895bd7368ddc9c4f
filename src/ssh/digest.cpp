/*
 * Maps the three hash kinds to OpenSSL digests and wraps one OpenSSL digest context. Callers can
 * feed data in pieces and then take the result, or hash a single buffer in one call.
 */
#include "ssh/digest.hpp"

namespace holvex::ssh {

const EVP_MD* evp_md(HashKind kind) {
    switch (kind) {
        case HashKind::sha1: return EVP_sha1();
        case HashKind::sha256: return EVP_sha256();
        case HashKind::sha512: return EVP_sha512();
    }
    // This is reached only for a value outside the enumerators, which falls back to SHA-256.
    return EVP_sha256();
}

Digest::Digest(HashKind kind) : ctx_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
    EVP_DigestInit_ex(ctx_.get(), evp_md(kind), nullptr);
}

Digest& Digest::update(ByteView data) {
    EVP_DigestUpdate(ctx_.get(), data.data(), data.size());
    return *this;
}

Bytes Digest::finish() {
    // The buffer is sized for the largest digest, then cut to the length OpenSSL reports: 20, 32
    // or 64 bytes for the three kinds.
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_.get(), out.data(), &n);
    out.resize(n);
    return out;
}

Bytes digest(HashKind kind, ByteView data) {
    return Digest(kind).update(data).finish();
}

}  // namespace holvex::ssh
