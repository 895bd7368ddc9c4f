#include "core/debug_format.hpp"

#include <gtest/gtest.h>

TEST(DebugFormat, QuotesAndEscapes) {
    struct Case {
        std::string_view in;
        const char* out;
    };
    const Case cases[] = {
        {"k1", R"("k1")"},
        {"", R"("")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"line\nnext\ttab\r", R"("line\nnext\ttab\r")"},
        {std::string_view("\0\x01\x7f", 3), R"("\0\u{1}\u{7f}")"},
        {"C:\\p\\a.holvex", R"("C:\\p\\a.holvex")"},
        {"grüße", "\"grüße\""},
    };
    for (const auto& c : cases) EXPECT_EQ(holvex::core::debug_quote(c.in), c.out) << c.out;
}
