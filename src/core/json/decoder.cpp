/*
 * Resolves a union tag, given by name or by position, to a variant index.
 */
#include "core/json/decoder.hpp"

#include <fmt/format.h>

namespace holvex::core::json {

Decoded<std::size_t> variant_by_name(std::string_view found, std::span<const std::string_view> names) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == found) return i;
    return decode_fail(unknown_variant(found, names));
}

Decoded<std::size_t> variant_by_index(std::uint64_t found, std::size_t count) {
    if (found < count) return static_cast<std::size_t>(found);
    // Index 3 with 2 variants fails, expecting "variant index 0 <= i < 2".
    return decode_fail(invalid_value(found_unsigned(found), fmt::format("variant index 0 <= i < {}", count)));
}

}  // namespace holvex::core::json
