/*
 * Checks that percent_encode_component keeps letters, digits and "-._~" and writes every other
 * byte, including zero, as "%" plus two upper-case hex digits. It also checks that percent_decode
 * reverses each case, and that malformed escapes decode as the literal text.
 */
#include "core/percent_encoding.hpp"

#include <gtest/gtest.h>

using namespace holvex::core;

TEST(PercentEncoding, KeepsUnreservedCharactersAndEncodesEveryOtherByte) {
    using namespace std::string_view_literals;
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"web-1.x_y~Z9"sv, "web-1.x_y~Z9"sv},
        {"a b&c=d/e?"sv, "a%20b%26c%3Dd%2Fe%3F"sv},
        {"app in (a,b)"sv, "app%20in%20%28a%2Cb%29"sv},
        {"\xc3\xa9\x00\xff"sv, "%C3%A9%00%FF"sv},
    };
    for (const auto& [clear, encoded] : cases) {
        EXPECT_EQ(percent_encode_component(clear), encoded);
        EXPECT_EQ(percent_decode(encoded), clear) << encoded;
    }
}

TEST(PercentEncoding, DecodingLeavesWhatIsNoEscapeAsItIs) {
    for (const char* text : {"%", "%4", "%zz", "%g1", "100%"}) EXPECT_EQ(percent_decode(text), text) << text;
    // Decoding accepts either hex case. A "%" not followed by two hex digits stays as it is, so
    // "%%41" becomes "%A".
    EXPECT_EQ(percent_decode("%41%4a%4A%%41"), "AJJ%A");
}
