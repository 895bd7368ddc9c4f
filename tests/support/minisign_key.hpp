#pragma once

// A minisign key pair made by Debian's minisign for a test, and signatures
// made with it by the same program.

#include <string>
#include <string_view>

#include "support/temp_dir.hpp"

namespace holvex::test {

enum class MinisignForm { prehashed, legacy };

class MinisignKey {
public:
    MinisignKey();  // throws std::runtime_error when minisign fails

    // The public key file's text, and that text as base64 (the build's form).
    const std::string& public_key_file() const { return public_key_; }
    std::string public_key_base64() const;

    // The text of the signature file minisign writes for `data`.
    std::string sign(std::string_view data, MinisignForm form = MinisignForm::prehashed,
                     const std::string& trusted_comment = "holvex test package") const;

private:
    TempDir dir_{"holvex-minisign"};
    std::string public_key_;
};

}  // namespace holvex::test
