// Log filter: levels, directive syntax, replacement and matching, as tables of cases.
#include "core/log_filter.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace holvex::core::log;

namespace {

// Builds a directive with no target and no required fields, so it applies to every target; the
// aggregate order is target, fields, level.
Directive any(Level level) {
    return {std::nullopt, {}, level};
}
// Builds a directive that applies only under the given target, optionally requiring field names;
// the strings are moved into the aggregate.
Directive on(std::string target, Level level, std::vector<std::string> fields = {}) {
    return {std::move(target), std::move(fields), level};
}

}  // namespace

// parse_level accepts the names in any letter case and the numbers 0 to 5, which may have one
// leading plus sign and leading zeros. The numbers map 0 to off, 1 to error and so on up to 5 to
// trace, so "03" is info. The empty string means error. Surrounding spaces, other words, 6, 15,
// negatives and decimals all give nullopt.
TEST(LogFilter, Levels) {
    struct Case {
        const char* text;
        std::optional<Level> level;
    };
    const Case cases[] = {
        {"error", Level::error}, {"WARN", Level::warn}, {"Info", Level::info}, {"debug", Level::debug},
        {"TrAcE", Level::trace}, {"OFF", Level::off},   {"", Level::error},    {"0", Level::off},
        {"1", Level::error},     {"+2", Level::warn},   {"5", Level::trace},   {"03", Level::info},
        {"6", std::nullopt},     {"-1", std::nullopt},  {"+", std::nullopt},   {"warning", std::nullopt},
        {" warn", std::nullopt}, {"++1", std::nullopt}, {"1.0", std::nullopt}, {"15", std::nullopt},
    };
    // The streamed text names the failing row, since a loop over a table otherwise reports only
    // the loop's own assertion.
    for (const auto& c : cases) EXPECT_EQ(parse_level(c.text), c.level) << '"' << c.text << '"';
}

// A piece without "=" that reads as a level applies to every target; any other piece without "="
// is a target at trace. With "=", an empty level means error and an empty target means every
// target. An optional [{name}] after the target requires one field name, and [{}] requires none.
// The piece is rejected if the level does not parse, if there is a second "=", or if a bracket is
// unclosed, repeated or followed by more text.
TEST(LogFilter, Directives) {
    struct Case {
        const char* piece;
        std::optional<Directive> directive;
    };
    const Case cases[] = {
        {"warn", any(Level::warn)},
        {"4", any(Level::debug)},
        {"", any(Level::error)},
        {"holvex_desktop", on("holvex_desktop", Level::trace)},
        {"holvex_desktop=trace", on("holvex_desktop", Level::trace)},
        {"holvex_desktop::forward=", on("holvex_desktop::forward", Level::error)},
        {"=warn", any(Level::warn)},
        {"a=b", std::nullopt},
        {"a=b=c", std::nullopt},
        {"holvex_desktop[{id}]=trace", on("holvex_desktop", Level::trace, {"id"})},
        {"a[{}]=info", on("a", Level::info)},
        {"a[{x}]=off", on("a", Level::off, {"x"})},
        {"[{id}]=warn", Directive{std::nullopt, {"id"}, Level::warn}},
        {"a[{id}=warn", std::nullopt},
        {"a[{id}]x=warn", std::nullopt},
        {"a[{x}][{y}]=warn", std::nullopt},
        {"a[{x=warn", std::nullopt},
        // Without "=" the whole piece is a target, brackets and all.
        {"a[{x}]", on("a[{x}]", Level::trace)},
    };
    // Comparing optionals of Directive relies on Directive equality over target, fields and level.
    for (const auto& c : cases) EXPECT_EQ(parse_directive(c.piece), c.directive) << '"' << c.piece << '"';
}

// A value is split at commas into directives, and one bad piece makes parse return nullopt. A
// later directive with the same target and fields replaces the earlier one. directives() lists the
// rest most specific first. For example, "a[{x}]=error,a=warn,a[{x}]=info" leaves a[{x}]=info,
// then a=warn.
TEST(LogFilter, ValuesAndReplacement) {
    struct Case {
        const char* value;
        std::optional<std::vector<Directive>> directives;  // most specific first
    };
    const Case cases[] = {
        {"debug", std::vector{any(Level::debug)}},
        {"", std::vector{any(Level::error)}},
        // The empty second piece is a directive too, and replaces the first.
        {"debug,", std::vector{any(Level::error)}},
        {"info,a=b=c", std::nullopt},
        {"a=warn,b=x", std::nullopt},
        {"a=error,a=trace", std::vector{on("a", Level::trace)}},
        {"a[{x}]=error,a=warn,a[{x}]=info", std::vector{on("a", Level::info, {"x"}), on("a", Level::warn)}},
        {"warn,holvex_desktop::forward=error,holvex_desktop=trace",
         std::vector{on("holvex_desktop::forward", Level::error), on("holvex_desktop", Level::trace),
                     any(Level::warn)}},
    };
    for (const auto& c : cases) {
        auto f = LogFilter::parse(c.value);
        // ASSERT ends the test on a mismatch, so the dereference of c.directives below never runs
        // on nullopt.
        ASSERT_EQ(f.has_value(), c.directives.has_value()) << '"' << c.value << '"';
        if (f) {
            EXPECT_EQ(f->directives(), *c.directives) << '"' << c.value << '"';
        }
    }
}

// from_variable takes a possibly null C string. Null, an unparsable value and the first two
// escaped byte strings all give the single every-target warn directive. A valid value is used as
// parsed, with escaped bytes kept in the target as given.
TEST(LogFilter, FromVariableFallsBackToTheDefault) {
    const std::vector<Directive> fallback{any(Level::warn)};
    EXPECT_EQ(LogFilter::from_variable(nullptr).directives(), fallback);
    EXPECT_EQ(LogFilter::from_variable("info,a=b=c").directives(), fallback);
    EXPECT_EQ(LogFilter::from_variable("\xff\xfe").directives(), fallback);
    EXPECT_EQ(LogFilter::from_variable("a\xed\xa0\x80").directives(), fallback);
    EXPECT_EQ(LogFilter::from_variable("error").directives(), std::vector{any(Level::error)});
    EXPECT_EQ(LogFilter::from_variable("h\xc3\xa9=warn").directives(), std::vector{on("h\xc3\xa9", Level::warn)});
}

// A directive applies when its target is a plain string prefix of the event target and all its
// fields are among the event's field names. The most specific applying directive decides: the
// event is written if its level is at least as severe, and off writes nothing. With no applying
// directive, as for "hyper::client" under "holvex_desktop=trace", nothing is written.
TEST(LogFilter, Matching) {
    struct Case {
        const char* filter;
        Level level;
        const char* target;
        std::vector<std::string_view> fields;
        bool written;
    };
    const Case cases[] = {
        {"warn", Level::warn, "holvex_desktop::forward", {}, true},
        {"warn", Level::error, "anything", {}, true},
        {"warn", Level::info, "anything", {}, false},
        {"error", Level::warn, "holvex_desktop", {}, false},
        {"off", Level::error, "holvex_desktop", {}, false},
        {"debug", Level::debug, "x", {}, true},
        {"holvex_desktop=trace", Level::warn, "holvex_desktop::forward::commands", {}, true},
        {"holvex_desktop=trace", Level::error, "hyper::client", {}, false},
        // A plain prefix of the target.
        {"holvex=warn", Level::warn, "holvex_desktop::main", {}, true},
        {"holvex_desktop[{id}]=trace", Level::warn, "holvex_desktop::forward", {"message", "id"}, true},
        {"holvex_desktop[{id}]=trace", Level::warn, "holvex_desktop::forward", {"message", "err"}, false},
        {"holvex_desktop[{id}]=trace", Level::warn, "other", {"message", "id"}, false},
        // Split at every comma: targets "a[{x" and "y}]", neither a prefix of "a".
        {"a[{x,y}]=warn", Level::warn, "a", {"x", "y"}, false},
        {"a[{message}]=warn", Level::warn, "a", {"message"}, true},
        // The longer target decides.
        {"holvex_desktop=error,holvex_desktop::forward=warn", Level::warn, "holvex_desktop::forward::ssh", {}, true},
        {"holvex_desktop=warn,holvex_desktop::forward=error", Level::warn, "holvex_desktop::forward::ssh", {}, false},
        {"holvex_desktop=warn,holvex_desktop::forward=error", Level::warn, "holvex_desktop::config", {}, true},
        // A target before none, then more fields before fewer.
        {"off,a=warn", Level::warn, "a::b", {}, true},
        {"warn,a=off", Level::warn, "a::b", {}, false},
        {"a=off,a[{id}]=warn", Level::warn, "a", {"id"}, true},
        {"a=off,a[{id}]=warn", Level::warn, "a", {"err"}, false},
        {"a=warn,a[{id}]=off", Level::warn, "a", {"id"}, false},
    };
    for (const auto& c : cases) {
        auto f = LogFilter::parse(c.filter);
        ASSERT_TRUE(f) << c.filter;
        // Both filter and target are streamed so failing rows can be told apart.
        EXPECT_EQ(f->enabled(c.level, c.target, c.fields), c.written) << c.filter << " / " << c.target;
    }
}

// enabled(Event) takes field names from the event's own fields, so "id" meets the [{id}]
// requirement and "err" does not.
TEST(LogFilter, EventsCarryTheirFieldNames) {
    auto f = *LogFilter::parse("holvex_desktop[{id}]=trace");
    // Aggregate order is level, target, message, name/value fields, then a timestamp left at its
    // default.
    Event with{Level::warn, "holvex_desktop::forward", "m", {{"id", "x"}}, {}};
    Event without{Level::warn, "holvex_desktop::forward", "m", {{"err", "x"}}, {}};
    EXPECT_TRUE(f.enabled(with));
    EXPECT_FALSE(f.enabled(without));
}
