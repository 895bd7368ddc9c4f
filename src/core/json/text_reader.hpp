#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/decode_error.hpp"

namespace holvex::core::json {

// The scanner under the JSON text reader: whitespace, strings, numbers,
// literals, skipping of whole values, the nesting budget, and error
// positions. A position is the 1-based line and the column of the last
// byte consumed on it ("peek" errors count the byte looked at as well).
class TextReader {
public:
    using Number = std::variant<std::uint64_t, std::int64_t, double>;

    // At most this many arrays and objects are open at once, minus one.
    static constexpr int depth_budget = 128;

    explicit TextReader(std::string_view text) : text_(text) {}

    std::optional<unsigned char> peek() const {
        if (index_ < text_.size()) return static_cast<unsigned char>(text_[index_]);
        return std::nullopt;
    }
    void eat() { ++index_; }
    std::optional<unsigned char> next() {
        auto c = peek();
        if (c) ++index_;
        return c;
    }
    // Skips whitespace and returns the byte after it.
    std::optional<unsigned char> skip_whitespace();

    DecodeError error(std::string_view message) const { return at(message, index_); }
    DecodeError peek_error(std::string_view message) const { return at(message, std::min(text_.size(), index_ + 1)); }
    // Gives a position-less error the current position.
    DecodeError fix_position(DecodeError e) const;

    // A string whose opening quote was just consumed.
    Decoded<std::string> parse_string();
    // The rest of a literal whose first letter was just consumed.
    DecodeStatus parse_literal(std::string_view rest);
    // A number; a leading "-" was consumed when `positive` is false.
    Decoded<Number> parse_number(bool positive);
    // Skips one whole value without building it and without a depth limit
    // (the skipping keeps its own stack of open brackets).
    DecodeStatus skip_value();

    // Describes the value that stands next (consuming a scalar) for an
    // invalid-type error; syntax errors in it are returned instead.
    DecodeError peek_invalid_type(std::string_view expected);

    DecodeStatus enter_nested();
    void leave_nested() { ++remaining_depth_; }
    DecodeStatus end_seq();
    DecodeStatus end_map();
    DecodeStatus parse_colon();
    // Only whitespace may follow the top-level value.
    DecodeStatus end();

private:
    DecodeError at(std::string_view message, std::size_t index) const;
    DecodeStatus parse_escape(std::string& out);
    Decoded<std::uint16_t> parse_hex4();
    DecodeStatus scan_number(bool positive, bool check_range, Number* out);
    DecodeStatus skip_string();

    std::string_view text_;
    std::size_t index_ = 0;
    int remaining_depth_ = depth_budget;
};

namespace syntax {
inline constexpr std::string_view eof_list = "EOF while parsing a list";
inline constexpr std::string_view eof_object = "EOF while parsing an object";
inline constexpr std::string_view eof_string = "EOF while parsing a string";
inline constexpr std::string_view eof_value = "EOF while parsing a value";
inline constexpr std::string_view expected_colon = "expected `:`";
inline constexpr std::string_view expected_list_comma_or_end = "expected `,` or `]`";
inline constexpr std::string_view expected_object_comma_or_end = "expected `,` or `}`";
inline constexpr std::string_view expected_ident = "expected ident";
inline constexpr std::string_view expected_value = "expected value";
inline constexpr std::string_view invalid_escape = "invalid escape";
inline constexpr std::string_view invalid_number = "invalid number";
inline constexpr std::string_view number_out_of_range = "number out of range";
inline constexpr std::string_view invalid_code_point = "invalid unicode code point";
inline constexpr std::string_view control_character =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view key_must_be_string = "key must be a string";
inline constexpr std::string_view lone_surrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view trailing_comma = "trailing comma";
inline constexpr std::string_view trailing_characters = "trailing characters";
inline constexpr std::string_view unexpected_end_of_hex = "unexpected end of hex escape";
inline constexpr std::string_view recursion_limit = "recursion limit exceeded";
}  // namespace syntax

}  // namespace holvex::core::json
