/*
 * Encodes records and parses them from a buffer that can hold part of a record or several records.
 * encode_record writes the variant number and, for a Link, its text with a compact writer, then
 * appends the terminator. parse_record reads the same fields from the front of the buffer. It
 * answers NeedsMore while bytes are missing, an Error for bad bytes or for a record cut off at end
 * of stream, and otherwise the message with the number of bytes it took.
 */
#include "instance_message.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace holvex_desktop::instance {

using holvex::core::CompactReader;
using holvex::core::CompactView;
using holvex::core::CompactWriter;
using holvex::core::Error;

namespace {

constexpr std::uint8_t terminator = 0x0A;
constexpr std::uint32_t variant_ping = 0;
constexpr std::uint32_t variant_link = 1;

// Whether the variable-length integer at `pos` is complete in `buffered`;
// malformed markers are left for the decoder to report.
bool has_varint_at(CompactView buffered, std::size_t pos) {
    // A position at or past the end means the integer has not arrived yet.
    if (pos >= buffered.size()) return false;
    // The first byte of a varint gives its full size. An invalid marker gives no size, so true is
    // returned and the decoder reports the bad byte instead of the caller waiting for more.
    auto size = holvex::core::compact_varint_size(buffered[pos]);
    return !size || buffered.size() - pos >= *size;
}

}  // namespace

holvex::core::CompactBytes encode_record(const InstanceMessage& message) {
    CompactWriter w;
    if (const auto* link = std::get_if<InstanceMessage::Link>(&message.value)) {
        w.unsigned_int(variant_link).text(link->link);
    } else {
        w.unsigned_int(variant_ping);
    }
    auto bytes = w.take();
    bytes.push_back(terminator);
    return bytes;
}

RecordStep parse_record(CompactView buffered, bool at_end) {
    const auto incomplete = [&]() -> RecordStep {
        if (at_end) return Error("unexpected end of stream in InstanceMessage record");
        return RecordNeedsMore{};
    };

    if (!has_varint_at(buffered, 0)) return incomplete();
    CompactReader r(buffered);
    auto variant = r.u32();
    if (!variant) return std::move(variant).error().context("invalid InstanceMessage variant");

    InstanceMessage message;
    if (*variant == variant_link) {
        // The length and the whole text must both be in the buffer. A length larger than what
        // remains means the text is still arriving, not that the record is bad.
        if (!has_varint_at(buffered, r.position())) return incomplete();
        auto length = r.u64();
        if (!length) return std::move(length).error().context("invalid InstanceMessage link length");
        if (*length > r.remaining()) return incomplete();
        auto text = r.text_of(static_cast<std::size_t>(*length));
        if (!text) return std::move(text).error().context("invalid InstanceMessage link");
        message = InstanceMessage::link(std::move(*text));
    } else if (*variant != variant_ping) {
        return Error(fmt::format("unknown variant {} of InstanceMessage, expected 0 or 1", *variant));
    }

    // Bytes between the decoded fields and the first terminator are skipped but counted as
    // consumed. For a Ping whose variant takes one byte and is followed by the terminator,
    // consumed is 1 + 0 + 1 = 2.
    const auto rest = buffered.subspan(r.position());
    const auto end = std::find(rest.begin(), rest.end(), terminator);
    if (end != rest.end()) return RecordParsed{std::move(message), r.position() + (end - rest.begin()) + 1};
    // Here consumed is the whole buffer, so the caller's buffer is left empty. An empty rest at
    // end of stream falls through to the Error below.
    if (at_end && !rest.empty()) return RecordParsed{std::move(message), buffered.size()};
    return incomplete();
}

}  // namespace holvex_desktop::instance
