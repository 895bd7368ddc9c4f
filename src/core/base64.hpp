#pragma once

// Standard base64 (RFC 4648 alphabet, with padding): OpenSSH public keys and
// hashed host names, kubeconfig data fields, protected passwords.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace holvex::core {

std::string base64_encode(std::span<const std::uint8_t> data);
inline std::string base64_encode(std::string_view text) {
    return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}
// Nothing for text that is not padded base64. With `skip_whitespace`, ASCII
// white space anywhere in the text is ignored (folded YAML values).
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text, bool skip_whitespace = false);

}  // namespace holvex::core
