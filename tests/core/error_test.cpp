#include "core/error.hpp"

#include <gtest/gtest.h>

using holvex::core::Error;

TEST(Error, DisplayIsOutermostMessageOnly) {
    auto e = Error("connection refused").context("could not connect");
    EXPECT_EQ(e.display(), "could not connect");
}

TEST(Error, DebugForms) {
    struct Case { Error error; const char* debug; };
    const Case cases[] = {
        {Error("alone"), "alone"},
        {Error("inner").context("outer"), "outer\n\nCaused by:\n    inner"},
        {Error("c").context("b").context("a"), "a\n\nCaused by:\n    0: b\n    1: c"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.debug(), c.debug);
}

TEST(Error, ContextKeepsOldErrorAsFirstCause) {
    auto e = Error("x").caused_by("y").context("top");
    ASSERT_EQ(e.chain().size(), 3u);
    EXPECT_EQ(e.chain()[1], "x");
    EXPECT_EQ(e.chain()[2], "y");
}
