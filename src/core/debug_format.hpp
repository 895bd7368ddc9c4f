#pragma once

// Debug forms of plain values as the system's diagnostics show them:
// a text in double quotes with escapes, so that ids and paths in log fields
// and error texts cannot be confused with the surrounding words.

#include <string>
#include <string_view>

namespace holvex::core {

// "a\"b" for a"b: backslash, double quote, \t, \r, \n and \0 escaped, other
// control characters as \u{hex}.
std::string debug_quote(std::string_view text);

}  // namespace holvex::core
