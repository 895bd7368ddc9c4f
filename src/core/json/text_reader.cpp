/*
 * A cursor over JSON text that advances index_ as tokens are consumed and reports errors at the
 * current or peeked position. The line and column of an error are counted from the start of the
 * text. It parses or skips strings, literals, numbers and whole values. Strings have their escapes
 * and surrogate pairs decoded to UTF-8. It also checks the colons, closing brackets and trailing
 * text the decoder asks for. Callers eat a token's first character before calling parse_string,
 * parse_literal or, for a '-', the number scanners, which then read the rest.
 */
#include "core/json/text_reader.hpp"

#include <locale.h>

#include <clocale>
#include <cmath>
#include <cstdlib>

namespace holvex::core::json {

namespace {

// Only the four JSON whitespace characters are skipped; a form feed or vertical tab stops the
// skipping.
bool is_whitespace(unsigned char c) {
    return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}
// Takes peek()'s optional so that the end of the text counts as not a digit.
bool is_digit(std::optional<unsigned char> c) {
    return c && *c >= '0' && *c <= '9';
}

// Encodes one code point in 1 to 4 bytes. For example, U+00E9 gives 0xc3 0xa9, that is 0xc0|0x03
// and 0x80|0x29.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

// Reads a JSON number token independently of the process locale.
double to_double(const std::string& token) {
    // Created once and reused; strtod_l with the C locale reads '.' as the decimal point even when
    // the process locale expects ','.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    return strtod_l(token.c_str(), nullptr, c_locale);
}

}  // namespace

std::optional<unsigned char> TextReader::skip_whitespace() {
    while (index_ < text_.size() && is_whitespace(static_cast<unsigned char>(text_[index_]))) ++index_;
    // Returns the first non-whitespace byte without consuming it, or nothing at the end of the
    // text.
    return peek();
}

DecodeError TextReader::at(std::string_view message, std::size_t index) const {
    DecodeError e{std::string(message), 1, 0};
    for (std::size_t i = 0; i < index; ++i) {
        if (text_[i] == '\n') {
            ++e.line;
            e.column = 0;
        } else {
            ++e.column;
        }
    }
    return e;
}

DecodeError TextReader::fix_position(DecodeError e) const {
    // Errors that already carry a position keep it; the others take the reader's current one.
    if (e.has_position()) return e;
    return error(e.message);
}

Decoded<std::uint16_t> TextReader::parse_hex4() {
    // When fewer than four characters remain, the index moves to the end so that the failure is
    // reported at the end of the text.
    if (text_.size() < index_ + 4) {
        index_ = text_.size();
        return decode_fail(error(syntax::eof_string));
    }
    std::uint16_t n = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = text_[index_++];
        int v = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        // The bad digit has already been consumed, so the error lands just past it.
        if (v < 0) return decode_fail(error(syntax::invalid_escape));
        n = static_cast<std::uint16_t>((n << 4) | v);
    }
    return n;
}

DecodeStatus TextReader::parse_escape(std::string& out) {
    auto c = next();
    if (!c) return decode_fail(error(syntax::eof_string));
    switch (*c) {
        case '"': out += '"'; return {};
        case '\\': out += '\\'; return {};
        case '/': out += '/'; return {};
        case 'b': out += '\b'; return {};
        case 'f': out += '\f'; return {};
        case 'n': out += '\n'; return {};
        case 'r': out += '\r'; return {};
        case 't': out += '\t'; return {};
        case 'u': break;
        default: return decode_fail(error(syntax::invalid_escape));
    }
    HOLVEX_TRY(auto n1, parse_hex4());
    // A low surrogate cannot open a pair.
    if (n1 >= 0xdc00 && n1 <= 0xdfff) return decode_fail(error(syntax::lone_surrogate));
    // Code points outside the surrogate range are appended as they are.
    if (n1 < 0xd800 || n1 > 0xdbff) {
        append_utf8(out, n1);
        return {};
    }
    for (unsigned char expected : {'\\', 'u'}) {
        auto p = peek();
        if (!p) return decode_fail(error(syntax::eof_string));
        eat();
        if (*p != expected) return decode_fail(error(syntax::unexpected_end_of_hex));
    }
    HOLVEX_TRY(auto n2, parse_hex4());
    if (n2 < 0xdc00 || n2 > 0xdfff) return decode_fail(error(syntax::lone_surrogate));
    append_utf8(out, ((static_cast<char32_t>(n1 - 0xd800) << 10) | (n2 - 0xdc00)) + 0x10000);
    return {};
}

// Expects the opening quote to be eaten already. Runs of plain bytes are copied with one append
// each, stopping at a quote, a backslash or a control byte. Bytes of 0x80 and above are copied
// without UTF-8 checks.
Decoded<std::string> TextReader::parse_string() {
    std::string out;
    std::size_t start = index_;
    for (;;) {
        while (index_ < text_.size()) {
            const auto c = static_cast<unsigned char>(text_[index_]);
            if (c == '"' || c == '\\' || c < 0x20) break;
            ++index_;
        }
        if (index_ == text_.size()) return decode_fail(error(syntax::eof_string));
        const char c = text_[index_];
        out.append(text_.substr(start, index_ - start));
        ++index_;
        if (c == '"') return out;
        // Raw bytes below 0x20 are not allowed in strings, and the error lands just past the
        // offending byte.
        if (c != '\\') return decode_fail(error(syntax::control_character));
        HOLVEX_TRY_VOID(parse_escape(out));
        start = index_;
    }
}

DecodeStatus TextReader::skip_string() {
    for (;;) {
        while (index_ < text_.size()) {
            const auto c = static_cast<unsigned char>(text_[index_]);
            if (c == '"' || c == '\\' || c < 0x20) break;
            ++index_;
        }
        if (index_ == text_.size()) return decode_fail(error(syntax::eof_string));
        const char c = text_[index_];
        if (c == '"') {
            ++index_;
            return {};
        }
        if (c != '\\') return decode_fail(error(syntax::control_character));
        ++index_;
        auto e = next();
        if (!e) return decode_fail(error(syntax::eof_string));
        switch (*e) {
            case '"':
            case '\\':
            case '/':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't': break;
            case 'u': {
                HOLVEX_TRY(auto ignored, parse_hex4());
                (void)ignored;
                break;
            }
            default: return decode_fail(error(syntax::invalid_escape));
        }
    }
}

// Matches the rest of a literal whose first character was already eaten: "tru" at the end of the
// text fails with eof_value, and "trux" fails with expected_ident.
DecodeStatus TextReader::parse_literal(std::string_view rest) {
    for (char expected : rest) {
        auto c = next();
        if (!c) return decode_fail(error(syntax::eof_value));
        if (*c != static_cast<unsigned char>(expected)) return decode_fail(error(syntax::expected_ident));
    }
    return {};
}

// Consumes a number the way the JSON grammar allows and, when `out` is
// given, computes it: integers that fit stay integers, the rest is a double.
DecodeStatus TextReader::scan_number(bool positive, bool check_range, Number* out) {
    // For a negative number the caller has already eaten the '-', so start steps back one to
    // include it in the text passed to strtod.
    const std::size_t start = positive ? index_ : index_ - 1;
    auto first = next();
    if (!first) return decode_fail(error(syntax::eof_value));
    std::uint64_t significand = 0;
    bool fits = true;
    if (*first == '0') {
        // A leading zero may not be followed by another digit, so "012" fails while "0" and "0.5"
        // pass.
        if (is_digit(peek())) return decode_fail(peek_error(syntax::invalid_number));
    } else if (*first >= '1' && *first <= '9') {
        significand = *first - '0';
        while (is_digit(peek())) {
            const unsigned digit = *peek() - '0';
            // Once another digit would overflow 64 bits, the significand stops growing, but digits
            // are still consumed and the number takes the double path; 18446744073709551616
            // becomes a double.
            if (fits && significand > (UINT64_MAX - digit) / 10) fits = false;
            if (fits) significand = significand * 10 + digit;
            eat();
        }
    } else {
        return decode_fail(error(syntax::invalid_number));
    }
    bool is_float = !fits;
    if (peek() == '.') {
        eat();
        bool any = false;
        while (is_digit(peek())) {
            eat();
            any = true;
        }
        // A '.' needs at least one digit after it, so "1." fails as invalid_number, or as
        // eof_value at the end of the text.
        if (!any) return decode_fail(peek_error(peek() ? syntax::invalid_number : syntax::eof_value));
        is_float = true;
    }
    if (peek() == 'e' || peek() == 'E') {
        eat();
        if (peek() == '+' || peek() == '-') eat();
        auto d = next();
        if (!d) return decode_fail(error(syntax::eof_value));
        if (*d < '0' || *d > '9') return decode_fail(error(syntax::invalid_number));
        while (is_digit(peek())) eat();
        is_float = true;
    }
    // When only skipping (no output and no range check), the grammar check is all that is needed
    // and no value is computed.
    if (!out && !check_range) return {};
    if (!is_float) {
        // A negative integer stays integral when its magnitude is at most 2^63, so
        // "-9223372036854775808" gives INT64_MIN. Zero and larger magnitudes become a negative
        // double instead, so "-0" gives -0.0.
        if (positive) {
            *out = significand;
        } else if (significand <= static_cast<std::uint64_t>(INT64_MAX) + 1 && significand != 0) {
            *out = static_cast<std::int64_t>(0 - significand);
        } else {
            *out = -static_cast<double>(significand);
        }
        return {};
    }
    const double v = to_double(std::string(text_.substr(start, index_ - start)));
    // Values that overflow to infinity, such as 1e400, fail; values that underflow toward zero are
    // accepted.
    if (std::isinf(v)) return decode_fail(error(syntax::number_out_of_range));
    if (out) *out = v;
    return {};
}

Decoded<TextReader::Number> TextReader::parse_number(bool positive) {
    Number n;
    HOLVEX_TRY_VOID(scan_number(positive, true, &n));
    return n;
}

DecodeStatus TextReader::skip_value() {
    // Skips one whole value in a loop with its own stack of open brackets, so deep nesting uses
    // neither recursion nor remaining_depth_.
    std::vector<char> open;  // the brackets of the arrays and objects being skipped
    for (;;) {
        auto peeked = skip_whitespace();
        if (!peeked) return decode_fail(peek_error(syntax::eof_value));
        bool opened = false;
        switch (*peeked) {
            case 'n':
                eat();
                HOLVEX_TRY_VOID(parse_literal("ull"));
                break;
            case 't':
                eat();
                HOLVEX_TRY_VOID(parse_literal("rue"));
                break;
            case 'f':
                eat();
                HOLVEX_TRY_VOID(parse_literal("alse"));
                break;
            case '-':
                eat();
                HOLVEX_TRY_VOID(scan_number(false, false, nullptr));
                break;
            case '"':
                eat();
                HOLVEX_TRY_VOID(skip_string());
                break;
            case '[':
            case '{':
                eat();
                open.push_back(static_cast<char>(*peeked));
                opened = true;
                break;
            default:
                if (*peeked >= '0' && *peeked <= '9') {
                    HOLVEX_TRY_VOID(scan_number(true, false, nullptr));
                    break;
                }
                return decode_fail(peek_error(syntax::expected_value));
        }
        // After a complete value: close what ends here, until a comma
        // or an opening bracket asks for another value.
        bool accept_comma = !opened;
        for (;;) {
            if (open.empty()) return {};
            const char frame = open.back();
            auto c = skip_whitespace();
            if (!c) return decode_fail(peek_error(frame == '[' ? syntax::eof_list : syntax::eof_object));
            if (*c == ',' && accept_comma) {
                eat();
                break;
            }
            if ((*c == ']' && frame == '[') || (*c == '}' && frame == '{')) {
                eat();
                open.pop_back();
                accept_comma = true;
                continue;
            }
            // After a complete value only a comma or the matching bracket may follow, so "[1 2]"
            // fails here. Right after an opening bracket, anything else is left to start the first
            // element.
            if (accept_comma)
                return decode_fail(peek_error(frame == '[' ? syntax::expected_list_comma_or_end
                                                           : syntax::expected_object_comma_or_end));
            break;
        }
        // Inside an object, each new entry needs a string key and a colon before its value, both
        // after a comma and right after '{'.
        if (open.back() == '{') {
            auto c = skip_whitespace();
            if (!c) return decode_fail(peek_error(syntax::eof_object));
            if (*c != '"') return decode_fail(peek_error(syntax::key_must_be_string));
            eat();
            HOLVEX_TRY_VOID(skip_string());
            HOLVEX_TRY_VOID(parse_colon());
        }
    }
}

// Consumes the offending token so the error can say what was found and what was expected; a
// malformed token yields its own syntax error instead. Arrays and objects are named without being
// consumed.
DecodeError TextReader::peek_invalid_type(std::string_view expected) {
    auto c = peek().value_or('\0');
    std::string found;
    switch (c) {
        case 'n': {
            eat();
            if (auto s = parse_literal("ull"); !s) return s.error();
            found = found_null;
            break;
        }
        case 't':
        case 'f': {
            eat();
            if (auto s = parse_literal(c == 't' ? "rue" : "alse"); !s) return s.error();
            found = found_bool(c == 't');
            break;
        }
        case '"': {
            eat();
            auto s = parse_string();
            if (!s) return s.error();
            found = found_string(*s);
            break;
        }
        case '[': found = found_sequence; break;
        case '{': found = found_map; break;
        default: {
            if (c != '-' && (c < '0' || c > '9')) return peek_error(syntax::expected_value);
            if (c == '-') eat();
            auto n = parse_number(c != '-');
            if (!n) return n.error();
            if (auto* u = std::get_if<std::uint64_t>(&*n))
                found = found_unsigned(*u);
            else if (auto* i = std::get_if<std::int64_t>(&*n))
                found = found_signed(*i);
            else
                found = found_float(std::get<double>(*n));
        }
    }
    // The error takes the current position, which is after the token just read.
    return fix_position(invalid_type(found, expected));
}

DecodeStatus TextReader::enter_nested() {
    // The count is decremented before the check, so with N remaining only N-1 more levels can be
    // opened.
    if (--remaining_depth_ == 0) return decode_fail(peek_error(syntax::recursion_limit));
    return {};
}

DecodeStatus TextReader::end_seq() {
    auto c = skip_whitespace();
    if (!c) return decode_fail(peek_error(syntax::eof_list));
    if (*c == ']') {
        eat();
        return {};
    }
    if (*c == ',') {
        eat();
        auto after = skip_whitespace();
        // end_seq is reached when the visitor stopped before the array ended. A one-element secret
        // array such as ["a","b"] fails here as trailing characters, while "["a",]" fails as a
        // trailing comma.
        return decode_fail(peek_error(after == ']' ? syntax::trailing_comma : syntax::trailing_characters));
    }
    return decode_fail(peek_error(syntax::trailing_characters));
}

DecodeStatus TextReader::end_map() {
    auto c = skip_whitespace();
    if (!c) return decode_fail(peek_error(syntax::eof_object));
    if (*c == '}') {
        eat();
        return {};
    }
    // For objects, a comma in this place always reports a trailing comma.
    return decode_fail(peek_error(*c == ',' ? syntax::trailing_comma : syntax::trailing_characters));
}

DecodeStatus TextReader::parse_colon() {
    auto c = skip_whitespace();
    if (!c) return decode_fail(peek_error(syntax::eof_object));
    if (*c != ':') return decode_fail(peek_error(syntax::expected_colon));
    eat();
    return {};
}

DecodeStatus TextReader::end() {
    // Anything other than whitespace after the top-level value fails.
    if (skip_whitespace()) return decode_fail(peek_error(syntax::trailing_characters));
    return {};
}

}  // namespace holvex::core::json
