/*
 * Checks the SSH wire encoding helpers. WireWriter chains typed appends and take() yields the
 * bytes; WireReader reads them back in the same order, and each read returns a value that tests
 * false when the input is short or malformed.
 */
#include "ssh/wire.hpp"

#include <gtest/gtest.h>

using namespace holvex::ssh;

TEST(Wire, RoundTripsEveryKind) {
    const std::uint8_t mag[] = {0x80, 0x01};
    // WireWriter(20) begins the buffer with that single byte, which is why the reader's first call
    // is byte().
    auto bytes = WireWriter(20)
                     .boolean(true)
                     .uint32(0xdeadbeef)
                     .uint64(0x0102030405060708ull)
                     .string("abc")
                     .mpint_unsigned(mag)
                     .name_list({"a", "bb"})
                     .take();
    WireReader r(bytes);
    EXPECT_EQ(*r.byte(), 20);
    EXPECT_TRUE(*r.boolean());
    EXPECT_EQ(*r.uint32(), 0xdeadbeefu);
    EXPECT_EQ(*r.uint64(), 0x0102030405060708ull);
    EXPECT_EQ(*r.text(), "abc");
    auto m = *r.mpint_unsigned();
    // The magnitude 0x80 0x01 has its top bit set, so the writer adds a zero sign byte and the
    // reader has to strip it again.
    EXPECT_EQ(Bytes(m.begin(), m.end()), Bytes({0x80, 0x01}));
    EXPECT_EQ(*r.name_list(), (std::vector<std::string>{"a", "bb"}));
    EXPECT_TRUE(r.at_end());
}

TEST(Wire, MpintEncodingAddsSignByteAndDropsLeadingZeros) {
    const std::uint8_t high[] = {0x00, 0x00, 0x80};
    // For example, 00 00 80 loses its two leading zeros, then gains one 00 because 0x80 has the
    // top bit set, giving length 2 and the bytes 00 80. An empty magnitude encodes as length zero.
    EXPECT_EQ(WireWriter().mpint_unsigned(high).take(), Bytes({0, 0, 0, 2, 0x00, 0x80}));
    EXPECT_EQ(WireWriter().mpint_unsigned({}).take(), Bytes({0, 0, 0, 0}));
}

TEST(Wire, RejectsTruncatedAndMalformedInput) {
    // The first two inputs declare a length of 9 with one byte following, and a length of
    // 0xffffffff far past the input; both must fail.
    const Bytes string_too_long = {0, 0, 0, 9, 'a'};
    EXPECT_FALSE(WireReader(string_too_long).string());
    const Bytes huge_length = {0xff, 0xff, 0xff, 0xff};
    EXPECT_FALSE(WireReader(huge_length).string());
    const Bytes short_uint32 = {0, 1};
    EXPECT_FALSE(WireReader(short_uint32).uint32());
    // The single byte 0x80 has its sign bit set, so it reads as negative and mpint_unsigned
    // refuses it.
    const Bytes negative_mpint = {0, 0, 0, 1, 0x80};
    EXPECT_FALSE(WireReader(negative_mpint).mpint_unsigned());
    // An empty string decodes to an empty name list, not to a list holding one empty name.
    EXPECT_EQ(*WireReader(Bytes{0, 0, 0, 0}).name_list(), std::vector<std::string>{});
}
