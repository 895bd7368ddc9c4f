#pragma once

#include <string>
#include <string_view>

namespace holvex::core {

// `text` as a quoted, escaped string literal, the form log fields show texts in:
// "a\"b\n" for a"b and a line feed; other control characters as \u{..}.
std::string debug_quote(std::string_view text);

}  // namespace holvex::core
