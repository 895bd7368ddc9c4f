#pragma once

// The compact binary encoding of the window-state file and the single-instance
// records: variable-length unsigned integers (0..250 in one byte, else a marker
// 0xFB/0xFC/0xFD and a 16/32/64-bit little-endian value), zigzag signed
// integers, 8-byte little-endian floats, one-byte booleans, length-prefixed
// UTF-8 texts and count-prefixed maps. Reading is bounds-checked: a length or
// count larger than the bytes that remain, or a value too wide for its type,
// is an error.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace holvex::core {

using CompactBytes = std::vector<std::uint8_t>;
using CompactView = std::span<const std::uint8_t>;

// The number of bytes of a variable-length integer that starts with `first`,
// or an error for the reserved markers 0xFE and 0xFF.
Result<std::size_t> compact_varint_size(std::uint8_t first);

bool is_valid_utf8(std::string_view text);

class CompactWriter {
public:
    CompactWriter& unsigned_int(std::uint64_t v);
    CompactWriter& signed_int(std::int64_t v);
    CompactWriter& float64(double v);
    CompactWriter& boolean(bool v);
    CompactWriter& text(std::string_view v);
    CompactWriter& raw(CompactView v);

    // Writes the entry count, then `entry(writer, key, value)` for each entry.
    template <class Map, class WriteEntry>
    CompactWriter& map(const Map& m, WriteEntry entry) {
        unsigned_int(m.size());
        for (const auto& [key, value] : m) entry(*this, key, value);
        return *this;
    }

    const CompactBytes& bytes() const { return out_; }
    CompactBytes take() { return std::move(out_); }

private:
    CompactBytes out_;
};

class CompactReader {
public:
    explicit CompactReader(CompactView in) : in_(in) {}

    Result<std::uint64_t> u64();
    Result<std::uint32_t> u32();
    Result<std::uint16_t> u16();
    Result<std::uint8_t> u8();
    Result<std::int64_t> i64();
    Result<std::int32_t> i32();
    Result<double> float64();
    Result<bool> boolean();
    Result<std::string> text();
    // The UTF-8 text of the next `n` bytes, for a length read separately.
    Result<std::string> text_of(std::size_t n);
    // A length or entry count: fails when it exceeds the bytes that remain.
    Result<std::size_t> length();
    Result<CompactView> raw(std::size_t n);

    // Reads a count, then calls `entry(reader)` (returning Status) that often.
    template <class ReadEntry>
    Status map(ReadEntry entry) {
        HOLVEX_TRY(auto count, length());
        for (std::size_t i = 0; i < count; ++i) HOLVEX_TRY_VOID(entry(*this));
        return {};
    }

    std::size_t remaining() const { return in_.size() - pos_; }
    bool at_end() const { return remaining() == 0; }
    std::size_t position() const { return pos_; }

private:
    // Reads an unsigned integer whose encoded width may be at most `max_bytes`
    // and whose value may be at most `max_value`.
    Result<std::uint64_t> unsigned_of(std::size_t max_bytes, std::uint64_t max_value, const char* type);

    CompactView in_;
    std::size_t pos_ = 0;
};

}  // namespace holvex::core
