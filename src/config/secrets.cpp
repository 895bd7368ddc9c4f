/*
 * Turns a secret into text for a project file and back: seal protects the bytes with the key file
 * and base64-encodes them, and open reverses both steps.
 */
#include "config/secrets.hpp"

#include <vector>

#include "core/base64.hpp"
#include "platform/protect.hpp"

namespace holvex_desktop::config {

holvex::core::Result<std::string> UserSecrets::seal(std::string_view clear) const {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(clear.data());
    HOLVEX_TRY(auto sealed, holvex::platform::protect({bytes, clear.size()}, key_file_));
    return holvex::core::base64_encode(sealed);
}

std::optional<std::string> UserSecrets::open(std::string_view sealed) const {
    auto bytes = holvex::core::base64_decode(sealed);
    // Text that is not base64 and data that will not unprotect both give nothing, and no error is
    // kept.
    if (!bytes) return std::nullopt;
    auto clear = holvex::platform::unprotect(*bytes, key_file_);
    if (!clear) return std::nullopt;
    return std::string(clear->begin(), clear->end());
}

}  // namespace holvex_desktop::config
