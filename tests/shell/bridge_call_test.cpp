// The calls a page may post, and the ones that are refused.

#include "shell/bridge_call.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/parse.hpp"
#include "shell/open_url.hpp"

using namespace holvex::shell;

namespace {

// Parses the JSON text first and expects it to be valid, so each failure below comes from
// parse_bridge_call and not from the JSON parser.
holvex::core::Result<BridgeCall> parse(const char* json) {
    auto value = holvex::core::json::parse_value(json);
    EXPECT_TRUE(value) << json;
    return parse_bridge_call(*value);
}

}  // namespace

// Each kind maps to its own alternative of the BridgeCall variant. std::get throws if the parser
// picked another one, which fails the test.
TEST(BridgeCall, WellFormedCalls) {
    auto invoke = parse(R"({"kind":"invoke","command":"greet","args":{"name":"n"}})");
    ASSERT_TRUE(invoke);
    EXPECT_EQ(std::get<CommandCall>(*invoke).command, "greet");
    EXPECT_EQ(std::get<CommandCall>(*invoke).args, (boost::json::object{{"name", "n"}}));
    // A missing args field gives an empty object rather than an error.
    auto no_args = parse(R"({"kind":"invoke","command":"get_window"})");
    ASSERT_TRUE(no_args);
    EXPECT_EQ(std::get<CommandCall>(*no_args).args, boost::json::object());

    auto window = parse(R"({"kind":"window","op":"toggleMaximize"})");
    ASSERT_TRUE(window);
    EXPECT_EQ(std::get<WindowCall>(*window).op, WindowOp::toggle_maximize);

    auto message = parse(R"({"kind":"message","text":"t","title":"T","level":"error"})");
    ASSERT_TRUE(message);
    EXPECT_EQ(std::get<MessageCall>(*message).level, MessageLevel::error);
    EXPECT_EQ(std::get<MessageCall>(*message).title, "T");

    // A null title is read as no title, and directory is false when absent.
    auto open = parse(
        R"({"kind":"open","title":null,"multiple":true,"filters":[{"name":"Holvex","extensions":["holvex","json"]}]})");
    ASSERT_TRUE(open);
    const auto& o = std::get<OpenCall>(*open);
    EXPECT_TRUE(o.multiple);
    EXPECT_FALSE(o.directory);
    EXPECT_FALSE(o.title);
    ASSERT_EQ(o.filters.size(), 1u);
    EXPECT_EQ(o.filters[0].extensions, (std::vector<std::string>{"holvex", "json"}));

    // These kinds need no fields beyond the ones given here. save and the updater calls take none,
    // and each of the others takes its one string.
    for (const auto* json :
         {R"({"kind":"save"})", R"({"kind":"clipboard","text":"x"})", R"({"kind":"clipboard_read"})",
          R"({"kind":"open_url","url":"https://a.b"})", R"({"kind":"updater_check"})", R"({"kind":"updater_install"})"})
        EXPECT_TRUE(parse(json)) << json;
}

// Every error starts with the prefix shown, followed by the rule the call breaks. The kind is
// matched with case, so GREET is unknown.
TEST(BridgeCall, MalformedCallsAreRefused) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"42", "not an object"},
        {"[]", "not an object"},
        {"{}", "kind must be a string"},
        {R"({"kind":7})", "kind must be a string"},
        {R"({"kind":"GREET"})", "unknown kind GREET"},
        {R"({"kind":"invoke"})", "command must be a string"},
        {R"({"kind":"invoke","command":"greet","args":[1]})", "args must be an object"},
        {R"({"kind":"window","op":"fly"})", "unknown window operation fly"},
        {R"({"kind":"message"})", "text must be a string"},
        {R"({"kind":"message","text":"t","level":"fatal"})", "unknown message kind fatal"},
        {R"({"kind":"open","multiple":"yes"})", "multiple must be a boolean"},
        {R"({"kind":"open","filters":{}})", "filters must be an array"},
        {R"({"kind":"save","filters":[{"name":"x"}]})", "a filter needs a name and extensions"},
        {R"({"kind":"save","filters":[{"name":"x","extensions":[1]}]})", "extensions must be an array of strings"},
        {R"({"kind":"clipboard","text":5})", "text must be a string"},
        {R"({"kind":"open_url"})", "url must be a string"},
    };
    for (const auto& [json, why] : cases) {
        auto call = parse(json);
        ASSERT_FALSE(call) << json;
        // The whole message is compared, so both the prefix and the reason must match word for
        // word.
        EXPECT_EQ(call.error().message(), std::string("not a well-formed call: ") + why) << json;
    }
}

// As these cases show, url_allowed accepts http and https with a host that contains a dot and
// starts with a letter or digit, plus mailto and tel with something after the colon. Other
// schemes, upper-case schemes, leading spaces, an empty host and a dotless host are refused.
TEST(OpenUrl, OnlyTheAllowedPatternOpens) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"https://example.com", true},
        {"http://a.b/c?d", true},
        {"https://0day.test", true},
        {"mailto:someone@example.com", true},
        {"tel:0123", true},
        {"ftp://example.com", false},
        {"https://", false},
        {"https://x", false},
        {"https://-dash.com", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {" https://example.com", false},
        {"HTTPS://example.com", false},
        {"mailto:", false},
        {"", false},
    };
    for (const auto& [url, allowed] : cases) EXPECT_EQ(url_allowed(url), allowed) << url;
}
