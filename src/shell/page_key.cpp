/*
 * Makes a page key from OpenSSL's random bytes and compares offered keys with CRYPTO_memcmp.
 */
#include "shell/page_key.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>

namespace holvex::shell {

core::Result<PageKey> PageKey::create() {
    std::array<std::uint8_t, 32> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        return core::fail("could not make the page's key: no randomness");
    constexpr std::string_view digits = "0123456789abcdef";
    std::string text;
    for (const auto byte : bytes) {
        // The high digit comes first, so the byte 0xa7 becomes "a7" and the key is always 64
        // lowercase hex characters.
        text += digits[byte >> 4];
        text += digits[byte & 0x0f];
    }
    return PageKey(std::move(text));
}

bool PageKey::matches(std::string_view offered) const {
    return offered.size() == text_.size() && CRYPTO_memcmp(offered.data(), text_.data(), text_.size()) == 0;
}

}  // namespace holvex::shell
