/*
 * Implements the compact encoding: the writer appends to a byte vector, and the reader walks a
 * borrowed span with a cursor that moves only inside raw(), which every read uses. Unsigned
 * integers share one variable-length form whose first byte gives the width. Signed ones pass
 * through zigzag so that small negative values stay short.
 */
#include "core/compact.hpp"

#include <fmt/format.h>

#include <bit>
#include <cstring>
#include <limits>

namespace holvex::core {

namespace {

constexpr std::uint8_t marker_u16 = 0xFB;
constexpr std::uint8_t marker_u32 = 0xFC;
constexpr std::uint8_t marker_u64 = 0xFD;
// Largest value stored as its own byte; 251 to 255 are the three width markers and the two
// reserved bytes.
constexpr std::uint64_t single_byte_max = 250;

// Interleaves signs: 0→0, -1→1, 1→2, -2→3; v >> 63 is all ones for a negative v, which flips every
// bit of the shifted value.
std::uint64_t zigzag(std::int64_t v) {
    return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}

// Inverse of zigzag: the low bit picks the sign, e.g. 3 gives 1 ^ -1 = -2.
std::int64_t unzigzag(std::uint64_t v) {
    return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
}

void put_le(CompactBytes& out, std::uint64_t v, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint64_t get_le(CompactView in) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < in.size(); ++i) v |= std::uint64_t{in[i]} << (8 * i);
    return v;
}

}  // namespace

Result<std::size_t> compact_varint_size(std::uint8_t first) {
    if (first <= single_byte_max) return 1;
    switch (first) {
        case marker_u16: return 3;
        case marker_u32: return 5;
        case marker_u64: return 9;
        default: return fail(fmt::format("invalid integer marker 0x{:02X}", first));
    }
}

// Walks one code point at a time. The lead byte fixes how many continuation bytes follow, and
// 0x80..0xC1 and 0xF5 and up are rejected outright. Each continuation must be 10xxxxxx, and the
// assembled value is then range-checked.
bool is_valid_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        std::size_t n;
        std::uint32_t cp;
        if (c < 0x80) {
            ++p;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            cp = c & 0x07;
        } else
            return false;
        // The lead byte plus n continuations need n + 1 bytes; fewer left means a truncated
        // sequence.
        if (static_cast<std::size_t>(end - p) <= n) return false;
        for (std::size_t i = 1; i <= n; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF.
        if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        p += n + 1;
    }
    return true;
}

// Picks the narrowest form: 250 is one byte, 251 becomes FB FB 00, 300 (0x012C) becomes FB 2C 01,
// and 70000 becomes FC 70 11 01 00.
CompactWriter& CompactWriter::unsigned_int(std::uint64_t v) {
    if (v <= single_byte_max) {
        out_.push_back(static_cast<std::uint8_t>(v));
    } else if (v <= std::numeric_limits<std::uint16_t>::max()) {
        out_.push_back(marker_u16);
        put_le(out_, v, 2);
    } else if (v <= std::numeric_limits<std::uint32_t>::max()) {
        out_.push_back(marker_u32);
        put_le(out_, v, 4);
    } else {
        out_.push_back(marker_u64);
        put_le(out_, v, 8);
    }
    return *this;
}

CompactWriter& CompactWriter::signed_int(std::int64_t v) {
    return unsigned_int(zigzag(v));
}

CompactWriter& CompactWriter::float64(double v) {
    put_le(out_, std::bit_cast<std::uint64_t>(v), 8);
    return *this;
}

CompactWriter& CompactWriter::boolean(bool v) {
    out_.push_back(v ? 1 : 0);
    return *this;
}

CompactWriter& CompactWriter::text(std::string_view v) {
    unsigned_int(v.size());
    return raw({reinterpret_cast<const std::uint8_t*>(v.data()), v.size()});
}

CompactWriter& CompactWriter::raw(CompactView v) {
    out_.insert(out_.end(), v.begin(), v.end());
    return *this;
}

// On a short input it fails and leaves pos_ unchanged; the returned view points into the reader's
// input buffer.
Result<CompactView> CompactReader::raw(std::size_t n) {
    if (n > remaining()) return fail(fmt::format("unexpected end of input: needed {} bytes, {} left", n, remaining()));
    auto v = in_.subspan(pos_, n);
    pos_ += n;
    return v;
}

// Checks the marker's width before reading the body, so a u16 read rejects FC even when the next
// four bytes hold a small value. The value check then catches FB 2C 01 (300) read as a u8.
Result<std::uint64_t> CompactReader::unsigned_of(std::size_t max_bytes, std::uint64_t max_value, const char* type) {
    HOLVEX_TRY(auto first, raw(1));
    HOLVEX_TRY(auto size, compact_varint_size(first[0]));
    if (size == 1) {
        if (first[0] > max_value) return fail(fmt::format("value {} does not fit {}", first[0], type));
        return first[0];
    }
    if (size - 1 > max_bytes) return fail(fmt::format("integer marker 0x{:02X} is too wide for {}", first[0], type));
    HOLVEX_TRY(auto body, raw(size - 1));
    const std::uint64_t v = get_le(body);
    if (v > max_value) return fail(fmt::format("value {} does not fit {}", v, type));
    return v;
}

Result<std::uint64_t> CompactReader::u64() {
    return unsigned_of(8, std::numeric_limits<std::uint64_t>::max(), "u64");
}

Result<std::uint32_t> CompactReader::u32() {
    HOLVEX_TRY(auto v, unsigned_of(4, std::numeric_limits<std::uint32_t>::max(), "u32"));
    return static_cast<std::uint32_t>(v);
}

Result<std::uint16_t> CompactReader::u16() {
    HOLVEX_TRY(auto v, unsigned_of(2, std::numeric_limits<std::uint16_t>::max(), "u16"));
    return static_cast<std::uint16_t>(v);
}

// Allows the two-byte form because 251 to 255 cannot use the single-byte form; anything above 255
// fails the value check.
Result<std::uint8_t> CompactReader::u8() {
    HOLVEX_TRY(auto v, unsigned_of(2, std::numeric_limits<std::uint8_t>::max(), "u8"));
    return static_cast<std::uint8_t>(v);
}

Result<std::int64_t> CompactReader::i64() {
    HOLVEX_TRY(auto v, u64());
    return unzigzag(v);
}

// A 32-bit zigzag value always unzigzags into the int32 range, e.g. 0xFFFFFFFF gives -2147483648,
// so the cast keeps the value.
Result<std::int32_t> CompactReader::i32() {
    HOLVEX_TRY(auto v, u32());
    return static_cast<std::int32_t>(unzigzag(v));
}

Result<double> CompactReader::float64() {
    HOLVEX_TRY(auto body, raw(8));
    return std::bit_cast<double>(get_le(body));
}

Result<bool> CompactReader::boolean() {
    HOLVEX_TRY(auto b, raw(1));
    if (b[0] > 1) return fail(fmt::format("invalid boolean 0x{:02X}", b[0]));
    return b[0] == 1;
}

// Checking against the bytes left makes a corrupt length or map count fail here, before any text
// is copied or any entry is read.
Result<std::size_t> CompactReader::length() {
    HOLVEX_TRY(auto n, u64());
    if (n > remaining()) return fail(fmt::format("length {} exceeds the {} bytes left", n, remaining()));
    return static_cast<std::size_t>(n);
}

Result<std::string> CompactReader::text() {
    HOLVEX_TRY(auto n, length());
    return text_of(n);
}

Result<std::string> CompactReader::text_of(std::size_t n) {
    HOLVEX_TRY(auto body, raw(n));
    std::string s(reinterpret_cast<const char*>(body.data()), body.size());
    if (!is_valid_utf8(s)) return fail("text is not valid UTF-8");
    return s;
}

}  // namespace holvex::core
