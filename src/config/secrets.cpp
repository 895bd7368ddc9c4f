#include "config/secrets.hpp"

#include "platform/protect.hpp"

#include <openssl/evp.h>

#include <vector>

namespace holvex_desktop::config {

namespace {

std::string to_base64(std::span<const std::uint8_t> bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<std::uint8_t> out(text.size() / 4 * 3);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    std::size_t padding = 0;
    for (auto it = text.rbegin(); it != text.rend() && *it == '=' && padding < 2; ++it) ++padding;
    out.resize(static_cast<std::size_t>(n) - padding);
    return out;
}

}  // namespace

holvex::core::Result<std::string> UserSecrets::seal(std::string_view clear) const {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(clear.data());
    HOLVEX_TRY(auto sealed, holvex::platform::protect({bytes, clear.size()}, key_file_));
    return to_base64(sealed);
}

std::optional<std::string> UserSecrets::open(std::string_view sealed) const {
    auto bytes = from_base64(sealed);
    if (!bytes) return std::nullopt;
    auto clear = holvex::platform::unprotect(*bytes, key_file_);
    if (!clear) return std::nullopt;
    return std::string(clear->begin(), clear->end());
}

}  // namespace holvex_desktop::config
