#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace holvex::core::json {

// A failed reading. Errors found while reading JSON text carry the position
// where the reader stopped; errors from an already parsed value carry none
// (line 0).
struct DecodeError {
    std::string message;
    std::size_t line = 0;
    std::size_t column = 0;

    bool has_position() const { return line != 0; }
    // The message, followed by " at line L column C" when there is a position.
    std::string display() const;
    Error to_error() const { return Error(display()); }
};

template <class T>
using Decoded = std::expected<T, DecodeError>;
using DecodeStatus = std::expected<void, DecodeError>;

inline std::unexpected<DecodeError> decode_fail(DecodeError e) {
    return std::unexpected(std::move(e));
}

// Descriptions of a found value, as the error texts quote them.
std::string found_unsigned(std::uint64_t v);   // integer `5`
std::string found_signed(std::int64_t v);      // integer `-5`
std::string found_float(double v);             // floating point `22.5`
std::string found_string(std::string_view s);  // string "abc"
// A text in double quotes with quotes, backslashes and control characters
// escaped, as messages quote texts and paths.
std::string debug_quoted(std::string_view s);
std::string found_bool(bool v);  // boolean `true`
inline constexpr std::string_view found_null = "null";
inline constexpr std::string_view found_sequence = "sequence";
inline constexpr std::string_view found_map = "map";

// Whether the bytes are well-formed UTF-8.
bool is_utf8(std::string_view s);
// The text with every byte that is not part of a well-formed sequence
// replaced by U+FFFD.
std::string lossy_utf8(std::string_view s);

// The shortest text that reads back as the same double, in exponent form
// outside a range of moderate magnitudes ("1e300", "22.5", "100.0").
std::string format_double(double v);

DecodeError invalid_type(std::string_view found, std::string_view expected);
DecodeError invalid_value(std::string_view found, std::string_view expected);
DecodeError invalid_length(std::size_t length, std::string_view expected);
DecodeError missing_field(std::string_view key);
DecodeError duplicate_field(std::string_view key);
DecodeError unknown_variant(std::string_view found, std::span<const std::string_view> names);

// "1 element in sequence", "3 elements in sequence".
std::string elements_in_sequence(std::size_t count);
// "struct X with 1 element", "struct X with 3 elements".
std::string with_elements(std::string_view expected, std::size_t count);

}  // namespace holvex::core::json
