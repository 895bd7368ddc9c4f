/*
 * Encodes and decodes the SSH wire types in big-endian order. WireWriter appends to its own byte
 * vector and returns itself, so calls chain and a message is built field by field. WireReader
 * walks a borrowed view with a cursor, and every read goes through raw, which refuses to pass the
 * end, so any short field yields the same truncation error. Strings the reader returns are views
 * into its input, so that input must outlive them.
 */
#include "ssh/wire.hpp"

#include <fmt/format.h>

namespace holvex::ssh {

WireWriter& WireWriter::byte(std::uint8_t v) {
    out_.push_back(v);
    return *this;
}

WireWriter& WireWriter::uint32(std::uint32_t v) {
    // Most significant byte first: 0x01020304 is written as 01 02 03 04.
    for (int shift = 24; shift >= 0; shift -= 8) out_.push_back(static_cast<std::uint8_t>(v >> shift));
    return *this;
}

WireWriter& WireWriter::uint64(std::uint64_t v) {
    for (int shift = 56; shift >= 0; shift -= 8) out_.push_back(static_cast<std::uint8_t>(v >> shift));
    return *this;
}

WireWriter& WireWriter::string(ByteView v) {
    // A four-byte length comes first, then the bytes; an empty view writes only 00 00 00 00.
    uint32(static_cast<std::uint32_t>(v.size()));
    return raw(v);
}

WireWriter& WireWriter::mpint_unsigned(ByteView magnitude) {
    while (!magnitude.empty() && magnitude.front() == 0) magnitude = magnitude.subspan(1);
    // A set high bit would read as negative, so one zero byte is put in front. Magnitude 00 80 01
    // is stripped to 80 01 and written as length 3 with bytes 00 80 01. Zero strips to nothing and
    // is written as length 0.
    const bool pad = !magnitude.empty() && (magnitude.front() & 0x80);
    uint32(static_cast<std::uint32_t>(magnitude.size() + (pad ? 1 : 0)));
    if (pad) out_.push_back(0);
    return raw(magnitude);
}

WireWriter& WireWriter::name_list(const std::vector<std::string>& names) {
    std::string joined;
    for (const auto& n : names) {
        // Commas go only between names, so {"a","b"} becomes "a,b" and an empty list becomes an
        // empty string.
        if (!joined.empty()) joined += ',';
        joined += n;
    }
    return string(joined);
}

WireWriter& WireWriter::raw(ByteView v) {
    out_.insert(out_.end(), v.begin(), v.end());
    return *this;
}

core::Result<ByteView> WireReader::raw(std::size_t n) {
    // The size is checked before the cursor moves, so a failed read leaves the position unchanged.
    if (n > remaining()) return core::fail(fmt::format("truncated message: needed {} bytes, {} left", n, remaining()));
    auto v = in_.subspan(pos_, n);
    pos_ += n;
    return v;
}

core::Result<std::uint8_t> WireReader::byte() {
    auto v = raw(1);
    if (!v) return core::fail(std::move(v.error()));
    return (*v)[0];
}

core::Result<bool> WireReader::boolean() {
    auto v = byte();
    if (!v) return core::fail(std::move(v.error()));
    return *v != 0;
}

core::Result<std::uint32_t> WireReader::uint32() {
    auto v = raw(4);
    if (!v) return core::fail(std::move(v.error()));
    auto b = *v;
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}

core::Result<std::uint64_t> WireReader::uint64() {
    auto v = raw(8);
    if (!v) return core::fail(std::move(v.error()));
    std::uint64_t r = 0;
    for (auto b : *v) r = r << 8 | b;
    return r;
}

core::Result<ByteView> WireReader::string() {
    auto n = uint32();
    if (!n) return core::fail(std::move(n.error()));
    return raw(*n);
}

core::Result<std::string> WireReader::text() {
    auto v = string();
    if (!v) return core::fail(std::move(v.error()));
    return std::string(as_text(*v));
}

core::Result<ByteView> WireReader::mpint_unsigned() {
    auto v = string();
    // The error already has the return type, so it is passed on as is.
    if (!v) return v;
    // The sign is checked before zeros are stripped, so 00 80 is accepted as 80 while 80 alone is
    // refused.
    if (!v->empty() && (v->front() & 0x80)) return core::fail("negative mpint where a positive one is required");
    auto m = *v;
    while (!m.empty() && m.front() == 0) m = m.subspan(1);
    return m;
}

core::Result<std::vector<std::string>> WireReader::name_list() {
    auto v = string();
    if (!v) return core::fail(std::move(v.error()));
    std::vector<std::string> names;
    std::string_view s = as_text(*v);
    // Splits on every comma: "a,,b" gives "a", "" and "b". An empty string gives no names, and
    // "a," gives only "a".
    while (!s.empty()) {
        auto comma = s.find(',');
        names.emplace_back(s.substr(0, comma));
        if (comma == std::string_view::npos) break;
        s.remove_prefix(comma + 1);
    }
    return names;
}

}  // namespace holvex::ssh
