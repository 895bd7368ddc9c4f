#pragma once

// An ed25519 user key made in the test, signing "publickey" requests itself.

#include <openssl/evp.h>

#include <memory>
#include <string>

#include "ssh/auth.hpp"
#include "ssh/wire.hpp"

namespace holvex::test {

class TestKey {
public:
    TestKey();
    // The key blob in SSH wire form.
    const ssh::Bytes& public_blob() const { return blob_; }
    // "ssh-ed25519 AAAA... holvex-test", for authorized_keys.
    std::string authorized_keys_line() const;
    ssh::Signer signer() const;

private:
    std::shared_ptr<EVP_PKEY> key_;
    ssh::Bytes blob_;
};

}  // namespace holvex::test
