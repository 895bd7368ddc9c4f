/*
 * Checks that an Error holds a chain of messages. context adds a new outermost message and
 * caused_by adds an inner cause. display shows only the outermost message. debug lists the causes
 * beneath it, numbered once there are two or more. HOLVEX_TRY returns the first failure unchanged.
 */
#include "core/error.hpp"

#include <gtest/gtest.h>

using holvex::core::Error;

TEST(Error, DisplayIsOutermostMessageOnly) {
    auto e = Error("connection refused").context("could not connect");
    EXPECT_EQ(e.display(), "could not connect");
}

TEST(Error, DebugForms) {
    struct Case {
        Error error;
        const char* debug;
    };
    const Case cases[] = {
        {Error("alone"), "alone"},
        {Error("inner").context("outer"), "outer\n\nCaused by:\n    inner"},
        {Error("c").context("b").context("a"), "a\n\nCaused by:\n    0: b\n    1: c"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.debug(), c.debug);
}

TEST(Error, ContextKeepsOldErrorAsFirstCause) {
    // The chain is top, then x, then y. The error that existed before context becomes the first
    // cause, ahead of what it was already caused by.
    auto e = Error("x").caused_by("y").context("top");
    ASSERT_EQ(e.chain().size(), 3u);
    EXPECT_EQ(e.chain()[1], "x");
    EXPECT_EQ(e.chain()[2], "y");
}

namespace {
holvex::core::Result<int> half(int x) {
    if (x % 2) return holvex::core::fail("odd");
    return x / 2;
}
holvex::core::Result<int> quarter(int x) {
    HOLVEX_TRY(int h, half(x));
    HOLVEX_TRY(int q, half(h));
    return q;
}
}  // namespace

TEST(Error, TryPropagatesTheFirstError) {
    EXPECT_EQ(*quarter(8), 2);
    // 6 halves to 3, and halving 3 fails, so quarter returns that "odd" error without wrapping it.
    EXPECT_EQ(quarter(6).error().message(), "odd");
}
