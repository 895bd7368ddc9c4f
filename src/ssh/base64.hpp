#pragma once

// Standard base64 (RFC 4648 alphabet, with padding), as OpenSSH writes public
// keys and hashed host names.

#include <optional>
#include <string>
#include <string_view>

#include "ssh/wire.hpp"

namespace holvex::ssh {

std::string base64_encode(ByteView data);
// Nothing for text that is not padded base64.
std::optional<Bytes> base64_decode(std::string_view text);

}  // namespace holvex::ssh
