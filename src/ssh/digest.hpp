#pragma once

// Message digests for the exchange hash and key derivation.

#include <openssl/evp.h>

#include <memory>
#include <string_view>

#include "ssh/wire.hpp"

namespace holvex::ssh {

enum class HashKind { sha1, sha256, sha512 };

const EVP_MD* evp_md(HashKind kind);

class Digest {
public:
    explicit Digest(HashKind kind);
    Digest& update(ByteView data);
    Bytes finish();

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

Bytes digest(HashKind kind, ByteView data);

}  // namespace holvex::ssh
