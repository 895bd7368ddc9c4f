/*
 * Checks base64 encoding and decoding against fixed pairs, then checks that malformed text is
 * refused and that whitespace is skipped only when the second argument is true.
 */
#include "core/base64.hpp"

#include <gtest/gtest.h>

using namespace holvex::core;

namespace {
// Copies each char into a byte. The string_view length keeps embedded NULs such as the one in
// "\xff\xfe\x00".
std::vector<std::uint8_t> bytes(std::string_view s) {
    return {s.begin(), s.end()};
}
}  // namespace

TEST(Base64, RoundTripsEveryPaddingLength) {
    using namespace std::string_view_literals;
    // The inputs cover lengths 0 to 4, so every remainder modulo 3 appears: two '=' for a
    // remainder of 1, one '=' for a remainder of 2, and none for 0. The last pair checks high
    // bytes and a NUL.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {""sv, ""sv},        {"f"sv, "Zg=="sv},        {"fo"sv, "Zm8="sv},
        {"foo"sv, "Zm9v"sv}, {"foob"sv, "Zm9vYg=="sv}, {"\xff\xfe\x00"sv, "//4A"sv},
    };
    for (const auto& [clear, text] : cases) {
        EXPECT_EQ(base64_encode(bytes(clear)), text);
        EXPECT_EQ(base64_decode(text), bytes(clear)) << text;
    }
}

TEST(Base64, RefusesMalformedTextAndSkipsWhitespaceOnlyWhenAsked) {
    // These fail for the following reasons: a length that is not a multiple of four, a character
    // outside the alphabet, three padding characters, a space when whitespace is not allowed, and
    // padding at the start.
    for (const char* bad : {"Zg=", "Zm9v!A==", "Z===", "Zm 9v", "=Zg="}) EXPECT_FALSE(base64_decode(bad)) << bad;
    EXPECT_EQ(base64_decode("Zm9v\n Yg==", true), bytes("foob"));
    EXPECT_FALSE(base64_decode("Zm9v\n Yg=="));
}
