#pragma once

// The records that later processes hand to the first one over the
// single-instance socket, and their byte form.

#include <cstddef>
#include <string>
#include <variant>

#include "core/compact.hpp"
#include "core/error.hpp"

namespace holvex_desktop::instance {

struct InstanceMessage {
    struct Ping {
        friend bool operator==(const Ping&, const Ping&) = default;
    };
    struct Link {
        std::string link;
        friend bool operator==(const Link&, const Link&) = default;
    };

    std::variant<Ping, Link> value;

    static InstanceMessage ping() { return {Ping{}}; }
    static InstanceMessage link(std::string text) { return {Link{std::move(text)}}; }
    friend bool operator==(const InstanceMessage&, const InstanceMessage&) = default;
};

// One record: the variant (0 Ping, 1 Link), for Link the text's byte length
// and its UTF-8 bytes, then the terminator 0x0A.
holvex::core::CompactBytes encode_record(const InstanceMessage& message);

// Records are framed by their encoded length: the reader decodes the variant
// and, for a Link, the length, takes exactly that many text bytes, and only
// then looks for the terminator, skipping whatever lies before it. So a link
// that holds 0x0A, or whose length bytes do, arrives whole, while the writer's
// byte form stays the plain encoding plus 0x0A for every record. At the end of
// the stream the last byte stands for a missing terminator; a record with no
// byte left for it is incomplete.
struct RecordNeedsMore {};
struct RecordParsed {
    InstanceMessage message;
    std::size_t consumed;  // bytes of the record, terminator included
};
using RecordStep = std::variant<RecordNeedsMore, RecordParsed, holvex::core::Error>;

// Parses the first record of `buffered`. `at_end` says the stream has ended,
// so no more bytes will come.
RecordStep parse_record(holvex::core::CompactView buffered, bool at_end);

}  // namespace holvex_desktop::instance
