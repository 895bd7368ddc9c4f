/*
 * Tests for the instance message record codec. encode_record writes a variant byte, a length and
 * the text for a link, and a 0x0A terminator. parse_record reads one record from a byte span
 * together with a flag that says whether the stream has ended. It returns the message with the
 * count of bytes consumed, a request for more bytes, or an error. Several cases feed 0x0A inside
 * lengths and text to show that records are split by their declared sizes, not by the first line
 * feed.
 */
#include "instance_message.hpp"

#include <gtest/gtest.h>

using holvex::core::CompactBytes;
using namespace holvex_desktop::instance;

namespace {

CompactBytes bytes_of(std::string_view s) {
    return {s.begin(), s.end()};
}

// On any other step this records a failure and returns a Ping with 0 consumed, so the loop goes on
// to the remaining cases.
RecordParsed parsed(const RecordStep& step) {
    if (const auto* p = std::get_if<RecordParsed>(&step)) return *p;
    ADD_FAILURE() << "record not parsed";
    return {InstanceMessage::ping(), 0};
}

}  // namespace

TEST(InstanceRecord, ByteForms) {
    EXPECT_EQ(encode_record(InstanceMessage::ping()), CompactBytes({0x00, 0x0A}));
    EXPECT_EQ(encode_record(InstanceMessage::link("ab")), CompactBytes({0x01, 0x02, 0x61, 0x62, 0x0A}));

    // 300 does not fit one length byte, so it is written as FB followed by 300 = 0x012C low byte
    // first: 2C 01. That makes 4 header bytes, 300 of text and the terminator.
    const auto long_link = encode_record(InstanceMessage::link(std::string(300, 'x')));
    ASSERT_EQ(long_link.size(), 4u + 300 + 1);
    EXPECT_EQ(CompactBytes(long_link.begin(), long_link.begin() + 4), CompactBytes({0x01, 0xFB, 0x2C, 0x01}));
    EXPECT_EQ(long_link.back(), 0x0A);
}

TEST(InstanceRecord, LinksHoldingTheTerminatorByteArriveWhole) {
    const std::vector<std::string> links = {
        "holvex://a\nb",           // a line feed in the text
        "holvex:/ab",              // 10 bytes: the length byte is 0x0A
        std::string(0x0A0B, 'y'),  // 16-bit length FB 0B 0A
        std::string(0x010A, 'z'),  // 16-bit length FB 0A 01
        "\n\n\n",
    };
    for (const auto& link : links) {
        SCOPED_TRACE(link.size());
        auto record = encode_record(InstanceMessage::link(link));
        const auto whole = record.size();
        // The Ping after the link checks that consumed stops exactly at the link's own terminator,
        // even when an earlier 0x0A appears in the length or the text.
        record.push_back(0x00);  // a following Ping
        record.push_back(0x0A);
        auto step = parsed(parse_record(record, false));
        EXPECT_EQ(step.message, InstanceMessage::link(link));
        EXPECT_EQ(step.consumed, whole);
        auto next = parsed(parse_record(std::span(record).subspan(whole), true));
        EXPECT_EQ(next.message, InstanceMessage::ping());
    }
}

// The parser reads the fields it needs and then takes everything up to the next 0x0A as the
// record. For example, a link of length 1 followed by 'a', 'b', 'c' and 0x0A decodes to "a" and
// consumes all 6 bytes. At the end of the stream, the last byte stands in for the terminator.
TEST(InstanceRecord, DecodesLikeTheCutAtTheTerminator) {
    struct Case {
        const char* name;
        CompactBytes bytes;
        bool at_end;
        InstanceMessage message;
        std::size_t consumed;
    };
    const std::vector<Case> cases = {
        {"byte after Ping ignored", {0x00, 0x41, 0x0A}, false, InstanceMessage::ping(), 3},
        {"bytes after Link ignored", {0x01, 0x01, 'a', 'b', 'c', 0x0A, 0x00}, false, InstanceMessage::link("a"), 6},
        {"16-bit variant marker", {0xFB, 0x01, 0x00, 0x00, 0x0A}, false, InstanceMessage::link(""), 5},
        {"32-bit variant marker", {0xFC, 0x00, 0x00, 0x00, 0x00, 0x0A}, false, InstanceMessage::ping(), 6},
        {"64-bit length marker",
         {0x01, 0xFD, 1, 0, 0, 0, 0, 0, 0, 0, 'q', 0x0A},
         false,
         InstanceMessage::link("q"),
         12},
        {"last byte stands for the terminator at the end",
         {0x01, 0x02, 'a', 'b', 'c'},
         true,
         InstanceMessage::link("ab"),
         5},
        {"Ping and stray byte at the end", {0x00, 0x41}, true, InstanceMessage::ping(), 2},
        {"UTF-8 text", {0x01, 0x02, 0xC3, 0xA9, 0x0A}, false, InstanceMessage::link("\xC3\xA9"), 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto step = parsed(parse_record(c.bytes, c.at_end));
        EXPECT_EQ(step.message, c.message);
        EXPECT_EQ(step.consumed, c.consumed);
    }
}

// Each case is parsed with the stream ended, so none can ask for more bytes. FD is accepted as a
// length marker but rejected as a variant marker.
TEST(InstanceRecord, RejectsBadRecords) {
    struct Case {
        const char* name;
        CompactBytes bytes;
    };
    const std::vector<Case> cases = {
        {"empty stream", {}},
        {"variant 2", {0x02, 0x0A}},
        {"variant marker FD", {0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0x0A}},
        {"variant marker FE", {0xFE, 0x0A}},
        {"length marker FE", {0x01, 0xFE, 0x0A}},
        {"text not UTF-8", {0x01, 0x02, 0xC3, 0x28, 0x0A}},
        {"length claims more than the stream holds",
         {0x01, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0A}},
        {"final Link without terminator", {0x01, 0x02, 'a', 'b'}},
        {"final Ping without terminator", {0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(std::holds_alternative<holvex::core::Error>(parse_record(c.bytes, true)));
    }
    // An unknown variant is an error even while the stream is still open: waiting for more bytes
    // would not help.
    auto unknown = parse_record(CompactBytes{0x02, 0x0A}, false);
    ASSERT_TRUE(std::holds_alternative<holvex::core::Error>(unknown));
    EXPECT_NE(std::get<holvex::core::Error>(unknown).debug().find("InstanceMessage"), std::string::npos);
}

TEST(InstanceRecord, WaitsForMoreWhileTheStreamIsOpen) {
    // The case {01, 03, 'a', 0A} needs more because the declared length 3 swallows the 0x0A as
    // text.
    const std::vector<CompactBytes> partial = {
        {}, {0xFB, 0x01}, {0x01}, {0x01, 0xFB, 0x2C}, {0x01, 0x03, 'a', 0x0A}, {0x00}, {0x01, 0x01, 'a'},
    };
    for (const auto& bytes : partial) {
        EXPECT_TRUE(std::holds_alternative<RecordNeedsMore>(parse_record(bytes, false)));
    }
    // The literal is split because 'a' is a hex digit, and "\x03a" would otherwise be read as one
    // escape. The 6 bytes are length 3, the text "a\nb", then the terminator.
    EXPECT_TRUE(std::holds_alternative<RecordParsed>(parse_record(bytes_of(std::string("\x01\x03"
                                                                                       "a\nb\n",
                                                                                       6)),
                                                                  false)));
}
