#pragma once

#include <boost/json/value.hpp>
#include <string_view>

#include "core/error.hpp"

namespace holvex::core::json {

// Parses JSON text with the strict reader's rules (nesting limit, error texts
// with their position); a repeated key keeps its first place and takes the
// later value.
Result<boost::json::value> parse_value(std::string_view text);

}  // namespace holvex::core::json
