#pragma once

#include <boost/json/value.hpp>
#include <string>

namespace holvex::core::json {

// The file form of a value: two spaces of indentation per level, one entry
// per line, ": " after keys, "[]" and "{}" for empty arrays and objects,
// standard escapes, "\n" line ends and no line end after the last bracket.
std::string pretty(const boost::json::value& value);

// A string as a JSON string literal, with the standard escapes.
void append_quoted(std::string& out, std::string_view text);

}  // namespace holvex::core::json
