/*
 * Pins the byte format of the compact encoding. Unsigned values up to 250 take one byte. Larger
 * values take a marker byte, 0xFB, 0xFC or 0xFD, followed by a 2-, 4- or 8-byte little-endian
 * body, using the shortest form that fits. Signed values are zigzag-mapped first. Floats are 8
 * little-endian IEEE bytes, booleans one byte, texts and maps a count followed by their contents.
 * The final test lists inputs that the reader must reject.
 */
#include "core/compact.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

using namespace holvex::core;

namespace {

struct UnsignedCase {
    std::uint64_t value;
    CompactBytes bytes;
};

}  // namespace

// The boundary sits between 250 and 251. For 300 = 0x012C, the encoding is 0xFB, then 0x2C, then
// 0x01. 65536 no longer fits in two bytes, so it moves to the 0xFC form.
TEST(Compact, UnsignedIntegersUseTheShortestForm) {
    const std::vector<UnsignedCase> cases = {
        {0, {0x00}},
        {10, {0x0A}},
        {250, {0xFA}},
        {251, {0xFB, 0xFB, 0x00}},
        {300, {0xFB, 0x2C, 0x01}},
        {65535, {0xFB, 0xFF, 0xFF}},
        {65536, {0xFC, 0x00, 0x00, 0x01, 0x00}},
        {4294967295u, {0xFC, 0xFF, 0xFF, 0xFF, 0xFF}},
        {4294967296u, {0xFD, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}},
        {std::numeric_limits<std::uint64_t>::max(), {0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(CompactWriter().unsigned_int(c.value).take(), c.bytes);
        CompactReader r(c.bytes);
        EXPECT_EQ(*r.u64(), c.value);
        EXPECT_TRUE(r.at_end());
    }
}

// Zigzag sends n ≥ 0 to 2n and n < 0 to -2n - 1. So 125 becomes 250, which still fits in one byte,
// and -126 becomes 251, which needs the 0xFB form. The minimum maps to 2^64 - 1 and the maximum to
// 2^64 - 2.
TEST(Compact, SignedIntegersUseZigzag) {
    const std::vector<std::pair<std::int64_t, CompactBytes>> cases = {
        {0, {0x00}},
        {-1, {0x01}},
        {1, {0x02}},
        {-2, {0x03}},
        {125, {0xFA}},
        {-126, {0xFB, 0xFB, 0x00}},
        {std::numeric_limits<std::int64_t>::min(), {0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {std::numeric_limits<std::int64_t>::max(), {0xFD, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& [value, bytes] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(CompactWriter().signed_int(value).take(), bytes);
        EXPECT_EQ(*CompactReader(bytes).i64(), value);
    }
    const CompactBytes minus_300 = {0xFB, 0x57, 0x02};
    // -300 maps to 599 = 0x0257, and the narrower i32 reader decodes it the same way.
    EXPECT_EQ(*CompactReader(minus_300).i32(), -300);
}

TEST(Compact, FloatsBooleansAndTexts) {
    // The bits of 1.5 are 0x3FF8000000000000, stored lowest byte first. -0.0 has only the sign bit
    // set, so it is not encoded like 0.0.
    EXPECT_EQ(CompactWriter().float64(1.5).take(), CompactBytes({0, 0, 0, 0, 0, 0, 0xF8, 0x3F}));
    EXPECT_EQ(CompactWriter().float64(-0.0).take(), CompactBytes({0, 0, 0, 0, 0, 0, 0, 0x80}));
    EXPECT_EQ(CompactWriter().boolean(true).boolean(false).take(), CompactBytes({1, 0}));
    EXPECT_EQ(CompactWriter().text("ab").take(), CompactBytes({0x02, 'a', 'b'}));
    EXPECT_EQ(CompactWriter().text("").take(), CompactBytes({0x00}));

    const CompactBytes nan = CompactWriter().float64(std::numeric_limits<double>::quiet_NaN()).take();
    // NaN never compares equal, so the round trip is checked with isnan.
    EXPECT_TRUE(std::isnan(*CompactReader(nan).float64()));
    const CompactBytes mixed = CompactWriter().float64(-2.25).boolean(true).text("h\xC3\xA9").take();
    CompactReader r(mixed);
    EXPECT_EQ(*r.float64(), -2.25);
    EXPECT_TRUE(*r.boolean());
    EXPECT_EQ(*r.text(), "h\xC3\xA9");
    EXPECT_TRUE(r.at_end());
}

TEST(Compact, MapsAreCountAndEntries) {
    const std::map<std::string, std::int64_t> m = {{"a", -1}, {"bc", 2}};
    const auto bytes =
        CompactWriter()
            .map(m, [](CompactWriter& w, const std::string& k, std::int64_t v) { w.text(k).signed_int(v); })
            .take();
    // The count 2 comes first. Then "a" appears as length 1 plus the byte, with -1 zigzagged to
    // 0x01. Then "bc" as length 2 plus its bytes, with 2 zigzagged to 0x04.
    EXPECT_EQ(bytes, CompactBytes({0x02, 0x01, 'a', 0x01, 0x02, 'b', 'c', 0x04}));

    std::map<std::string, std::int64_t> back;
    CompactReader r(bytes);
    auto status = r.map([&](CompactReader& rd) -> Status {
        HOLVEX_TRY(auto k, rd.text());
        HOLVEX_TRY(auto v, rd.i64());
        back.emplace(std::move(k), v);
        return {};
    });
    ASSERT_TRUE(status) << status.error().debug();
    EXPECT_EQ(back, m);
}

TEST(Compact, RejectsMalformedInput) {
    struct Case {
        const char* name;
        CompactBytes bytes;
        // Captureless lambdas convert to this function pointer. Each reader's result is turned
        // into a uint64 so all cases can share one signature.
        Result<std::uint64_t> (*read)(CompactReader&);
    };
    // Markers 0xFE and 0xFF are invalid. A narrow reader refuses a marker wider than its type even
    // when the value would fit, such as 0 under 0xFD for u32. A value out of range, a boolean
    // other than 0 or 1, short bodies, text lengths past the input, text that is not UTF-8, and a
    // map count larger than its entries all fail as well.
    const std::vector<Case> cases = {
        {"empty", {}, [](CompactReader& r) { return r.u64(); }},
        {"marker FE", {0xFE, 0, 0}, [](CompactReader& r) { return r.u64(); }},
        {"marker FF", {0xFF}, [](CompactReader& r) { return r.u64(); }},
        {"short 16-bit body", {0xFB, 0x01}, [](CompactReader& r) { return r.u64(); }},
        {"short 64-bit body", {0xFD, 1, 2, 3}, [](CompactReader& r) { return r.u64(); }},
        {"64-bit marker for u32",
         {0xFD, 0, 0, 0, 0, 0, 0, 0, 0},
         [](CompactReader& r) -> Result<std::uint64_t> {
             HOLVEX_TRY(auto v, r.u32());
             return v;
         }},
        {"32-bit marker for u16",
         {0xFC, 1, 0, 0, 0},
         [](CompactReader& r) -> Result<std::uint64_t> {
             HOLVEX_TRY(auto v, r.u16());
             return v;
         }},
        {"300 for u8",
         {0xFB, 0x2C, 0x01},
         [](CompactReader& r) -> Result<std::uint64_t> {
             HOLVEX_TRY(auto v, r.u8());
             return v;
         }},
        {"boolean 2",
         {0x02},
         [](CompactReader& r) -> Result<std::uint64_t> {
             HOLVEX_TRY(auto v, r.boolean());
             return v;
         }},
        {"short float",
         {1, 2, 3},
         [](CompactReader& r) -> Result<std::uint64_t> {
             HOLVEX_TRY(auto v, r.float64());
             return v != 0;
         }},
        {"text longer than input",
         {0x03, 'a', 'b'},
         [](CompactReader& r) -> Result<std::uint64_t> {
             HOLVEX_TRY(auto v, r.text());
             return v.size();
         }},
        {"huge text length",
         {0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'a'},
         [](CompactReader& r) -> Result<std::uint64_t> {
             HOLVEX_TRY(auto v, r.text());
             return v.size();
         }},
        {"text not UTF-8",
         {0x02, 0xC3, 0x28},
         [](CompactReader& r) -> Result<std::uint64_t> {
             HOLVEX_TRY(auto v, r.text());
             return v.size();
         }},
        {"map count past input",
         {0x05, 0x00},
         [](CompactReader& r) -> Result<std::uint64_t> {
             HOLVEX_TRY_VOID(r.map([](CompactReader& rd) -> Status {
                 HOLVEX_TRY_VOID(rd.u8());
                 return {};
             }));
             return 0;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CompactReader r(c.bytes);
        EXPECT_FALSE(c.read(r));
    }
}

TEST(Compact, Utf8Validation) {
    EXPECT_TRUE(is_valid_utf8(""));
    EXPECT_TRUE(is_valid_utf8("plain"));
    EXPECT_TRUE(is_valid_utf8("\xF0\x9F\x98\x80"));
    EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
    EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // past U+10FFFF
    EXPECT_FALSE(is_valid_utf8("\xE2\x82"));          // truncated
    EXPECT_FALSE(is_valid_utf8("\x80"));
}
