/*
 * Builds the texts of decoding errors: descriptions of found values, quoted strings with invisible
 * characters escaped, and shortest round-trip doubles. It also builds the fixed message shapes for
 * type, value, length, field and variant errors. It checks and repairs UTF-8 as well. The strict
 * check, sequence_length, rejects overlong forms, surrogates and values above U+10FFFF. The
 * quoting decoder, next_code_point, only needs a code point to pick an escape.
 */
#include "core/json/decode_error.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace holvex::core::json {

std::string DecodeError::display() const {
    if (!has_position()) return message;
    return fmt::format("{} at line {} column {}", message, line, column);
}

std::string found_unsigned(std::uint64_t v) {
    return fmt::format("integer `{}`", v);
}
std::string found_signed(std::int64_t v) {
    return fmt::format("integer `{}`", v);
}
std::string found_float(double v) {
    return fmt::format("floating point `{}`", format_double(v));
}
std::string found_bool(bool v) {
    return fmt::format("boolean `{}`", v ? "true" : "false");
}

namespace {

// Characters shown escaped when a found text is quoted: control and format
// characters that would be invisible or garble the message.
bool shown_escaped(char32_t c) {
    // Tested on decoded code points, so a multi-byte character such as U+FEFF is caught as a whole
    // rather than byte by byte.
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0xad || (c >= 0x300 && c <= 0x36f) ||
           (c >= 0x200b && c <= 0x200f) || (c >= 0x2028 && c <= 0x202e) || (c >= 0x2060 && c <= 0x2064) || c == 0xfeff;
}

// Decodes one UTF-8 sequence at s[i]; invalid bytes come back as themselves.
char32_t next_code_point(std::string_view s, std::size_t& i, std::size_t& length) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte sets the length: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives 3,
    // 11110xxx gives 4; continuation bytes and 11111xxx give 0.
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    // An unusable lead byte or a cut-off sequence counts as one byte. debug_quoted then copies
    // that raw byte, since U+FFFD is not in the escaped set.
    if (n == 0 || i + n > s.size()) {
        length = 1;
        return 0xfffd;
    }
    // The mask keeps the lead byte's payload bits: n=2 gives 0x7f>>2 = 0x1f, n=3 gives 0x0f, n=4
    // gives 0x07. Continuation bytes are not validated here.
    char32_t c = n == 1 ? b : b & (0x7f >> n);
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
    length = n;
    return c;
}

}  // namespace

std::string found_string(std::string_view s) {
    return "string " + debug_quoted(s);
}

std::string debug_quoted(std::string_view s) {
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
        std::size_t length = 1;
        const char32_t c = next_code_point(s, i, length);
        switch (c) {
            case '\0': out += "\\0"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            default:
                if (shown_escaped(c))
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
                else
                    out.append(s.substr(i, length));
        }
        i += length;
    }
    out += '"';
    return out;
}

namespace {

// The length of the well-formed UTF-8 sequence at s[i], or 0.
std::size_t sequence_length(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    char32_t c = n == 1 ? b : b & (0x7f >> n);
    for (std::size_t k = 1; k < n; ++k) {
        const auto cb = static_cast<unsigned char>(s[i + k]);
        // Every continuation byte must have the form 10xxxxxx.
        if ((cb & 0xc0) != 0x80) return 0;
        c = (c << 6) | (cb & 0x3f);
    }
    // The smallest code point each length may encode; anything below is overlong. For example, C0
    // 80 encodes 0 in two bytes and is rejected.
    static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < smallest[n] || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return 0;
    return n;
}

}  // namespace

bool is_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto n = sequence_length(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string lossy_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        if (const auto n = sequence_length(s, i)) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            // One U+FFFD per bad byte. Only one byte is consumed, so the following bytes are tried
            // again as the start of a new sequence.
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

std::string format_double(double v) {
    // Zero is handled before to_chars so that its sign survives and it gets the ".0" form.
    if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
    char buffer[64];
    // Scientific to_chars without a precision gives the shortest digits that round-trip; 22.5
    // becomes "2.25e+01".
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::scientific);
    std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));
    std::string sign;
    if (sci.front() == '-') {
        sign = "-";
        sci.remove_prefix(1);
    }
    const auto e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits += c;
    // For "2.25e+01" the digits are "225" and the exponent is 1, so point is 2.
    const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
    const int length = static_cast<int>(digits.size());
    const int point = exponent + 1;  // digits before the decimal point
    std::string out;
    // Whole numbers with at most 16 digits before the point are padded with zeros: 1e2 has digits
    // "1" and point 3, giving "100.0".
    if (point >= length && point <= 16) {
        out = digits + std::string(static_cast<std::size_t>(point - length), '0') + ".0";
    } else if (point > 0 && point <= 16) {
        out = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
    } else if (point > -5 && point <= 0) {
        out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (length == 1) {
        out = digits + "e" + std::to_string(point - 1);
    } else {
        out = digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(point - 1);
    }
    return sign + out;
}

DecodeError invalid_type(std::string_view found, std::string_view expected) {
    return {fmt::format("invalid type: {}, expected {}", found, expected)};
}

DecodeError invalid_value(std::string_view found, std::string_view expected) {
    return {fmt::format("invalid value: {}, expected {}", found, expected)};
}

DecodeError invalid_length(std::size_t length, std::string_view expected) {
    return {fmt::format("invalid length {}, expected {}", length, expected)};
}

DecodeError missing_field(std::string_view key) {
    return {fmt::format("missing field `{}`", key)};
}

DecodeError duplicate_field(std::string_view key) {
    return {fmt::format("duplicate field `{}`", key)};
}

DecodeError unknown_variant(std::string_view found, std::span<const std::string_view> names) {
    // The list of names grows by count: `a`; `a` or `b`; one of `a`, `b`, `c`.
    if (names.empty()) return {fmt::format("unknown variant `{}`, there are no variants", found)};
    std::string expected;
    if (names.size() == 1) {
        expected = fmt::format("`{}`", names[0]);
    } else if (names.size() == 2) {
        expected = fmt::format("`{}` or `{}`", names[0], names[1]);
    } else {
        expected = "one of ";
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i > 0) expected += ", ";
            expected += fmt::format("`{}`", names[i]);
        }
    }
    return {fmt::format("unknown variant `{}`, expected {}", found, expected)};
}

std::string elements_in_sequence(std::size_t count) {
    // The singular is used only for exactly 1; 0 reads "0 elements in sequence".
    return fmt::format("{} element{} in sequence", count, count == 1 ? "" : "s");
}

std::string with_elements(std::string_view expected, std::size_t count) {
    return fmt::format("{} with {} element{}", expected, count, count == 1 ? "" : "s");
}

}  // namespace holvex::core::json
