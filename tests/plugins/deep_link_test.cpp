/*
 * Feeds deep link requests to handle and checks two things: the single warning it logs, and
 * whether the main window is asked for focus. The fixture registers a MainWindow that counts
 * set_focus calls. It runs each handle coroutine on its own io_context and turns the captured log
 * event into a DeepLinkWarning of message and string fields. The cases cover parse failures, a
 * wrong scheme, missing paths, unknown paths, logged credentials without the password, how the
 * first path segment is reported, and how the raw request is quoted.
 */
#include "plugins/deep_link/deep_link.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "core/log.hpp"
#include "support/log_capture.hpp"

using namespace holvex_desktop::plugins::deep_link;
namespace hlog = holvex::core::log;

namespace {

// The main window of the test: it only counts focus requests.
class MainWindow : public holvex::platform::Window {
public:
    const std::string& label() const override { return label_; }
    holvex::core::Status emit(std::string_view, std::string_view) override { return {}; }
    // Only counts calls. The tests expect exactly one call for each request that ends in the
    // unknown-path warning and none for the others.
    holvex::core::Status set_focus() override {
        ++focus_requests;
        return {};
    }
    int focus_requests = 0;

private:
    std::string label_ = "main";
};

class DeepLink : public ::testing::Test {
protected:
    // Handles `request` and returns the one event it logged as (message, fields).
    DeepLinkWarning handled(const std::string& request) {
        holvex::test::LogCapture capture;
        boost::asio::io_context io;
        // io.run drives the detached coroutine and returns when the context has no more work, and
        // only then are the captured events read.
        boost::asio::co_spawn(io, handle(app, request), boost::asio::detached);
        io.run();
        const auto events = capture.events();
        // Any count other than one fails the test and returns an empty warning, which then also
        // fails the comparison with the expected one.
        if (events.size() != 1) {
            ADD_FAILURE() << events.size() << " events";
            return {};
        }
        const auto& event = events.front();
        EXPECT_EQ(event.level, hlog::Level::warn);
        EXPECT_EQ(event.target, "holvex_desktop::plugins::deep_link");
        DeepLinkWarning seen{event.message, {}};
        // Values are kept as the strings that were logged, so request and path arrive already
        // quoted.
        for (const auto& field : event.fields)
            seen.fields.emplace_back(field.name, std::string(field.value.as_string()));
        return seen;
    }

    holvex::platform::App app;
    // Members initialise in declaration order, so app exists before this window is added to it,
    // and handle receives that same App.
    std::shared_ptr<MainWindow> main_window = [this] {
        auto w = std::make_shared<MainWindow>();
        app.add_window(w);
        return w;
    }();
};

}  // namespace

TEST_F(DeepLink, OutcomesAndTheirFields) {
    struct Case {
        std::string request;
        bool focus;
        DeepLinkWarning warning;
    };
    const std::string url_x_y =
        R"(Url { scheme: "holvex", cannot_be_a_base: false, username: "", host: Some(Opaque("x")), port: None, )"
        R"(path: "/y/z", query: Some("a=1"), fragment: None })";
    // The url field holds the parsed URL's debug form. In the last case parsing fails on the port,
    // yet the logged request still has the password removed and the user name kept.
    const std::vector<Case> cases = {
        {"no scheme here",
         false,
         {"failed to parse deep link request as url",
          {{"err", "RelativeUrlWithoutBase"}, {"request", R"("no scheme here")"}}}},
        {"http://",
         false,
         {"failed to parse deep link request as url", {{"err", "EmptyHost"}, {"request", R"("http://")"}}}},
        {"https://x/open",
         false,
         {"deep link request has invalid scheme",
          {{"request", R"("https://x/open")"},
           {"url",
            R"(Url { scheme: "https", cannot_be_a_base: false, username: "", host: Some(Domain("x")), port: None, )"
            R"(path: "/open", query: None, fragment: None })"}}}},
        {"holvex:open",
         false,
         {"deep link request has an invalid path",
          {{"request", R"("holvex:open")"},
           {"url", R"(Url { scheme: "holvex", cannot_be_a_base: true, username: "", host: None, port: None, )"
                   R"(path: "open", query: None, fragment: None })"}}}},
        {"holvex://x",
         false,
         {"deep link request has an invalid path",
          {{"request", R"("holvex://x")"},
           {"url",
            R"(Url { scheme: "holvex", cannot_be_a_base: false, username: "", host: Some(Opaque("x")), port: None, )"
            R"(path: "", query: None, fragment: None })"}}}},
        {"holvex://x/y/z?a=1",
         true,
         {"deep link request has an unknown path",
          {{"request", R"("holvex://x/y/z?a=1")"}, {"url", url_x_y}, {"path", R"("y")"}}}},
        // Credentials in a link are logged without the password.
        {"holvex://me:s3cret@x/y",
         true,
         {"deep link request has an unknown path",
          {{"request", R"("holvex://me@x/y")"},
           {"url", R"(Url { scheme: "holvex", cannot_be_a_base: false, username: "me", host: Some(Opaque("x")), )"
                   R"(port: None, path: "/y", query: None, fragment: None })"},
           {"path", R"("y")"}}}},
        {"holvex://me:s3cret@x:1a/",
         false,
         {"failed to parse deep link request as url", {{"err", "InvalidPort"}, {"request", R"("holvex://me@x:1a/")"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        main_window->focus_requests = 0;
        EXPECT_EQ(handled(c.request), c.warning);
        EXPECT_EQ(main_window->focus_requests, c.focus ? 1 : 0);
    }
}

// The path field is the first segment after the leading slash, as written in the URL. Percent
// escapes are not decoded, an encoded slash does not split, and an empty first segment (holvex:/
// or x//y) gives an empty string. A raw quote is percent-encoded by the parser.
TEST_F(DeepLink, FirstSegmentAsWritten) {
    struct Case {
        const char* request;
        const char* path;
    };
    const std::vector<Case> cases = {
        {"holvex:/", R"("")"},
        {"holvex:///", R"("")"},
        {"HOLVEX://X/Open", R"("Open")"},  // the scheme is lower-cased by the parser, the path is not
        {"holvex://x/%41b/c", R"("%41b")"},
        {"holvex:/a%2Fb/c", R"("a%2Fb")"},
        {"holvex://x/a\"b", R"("a%22b")"},
        {"holvex://x//y", R"("")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        main_window->focus_requests = 0;
        const auto warning = handled(c.request);
        EXPECT_EQ(warning.message, "deep link request has an unknown path");
        ASSERT_EQ(warning.fields.size(), 3u);
        EXPECT_EQ(warning.fields[2], (std::pair<std::string, std::string>{"path", c.path}));
        EXPECT_EQ(main_window->focus_requests, 1);
    }
}

TEST_F(DeepLink, RequestIsQuotedAndEscaped) {
    // The request fails to parse, so it logs err and then request, and fields[1] is the request
    // with its quotes, newline and backslash escaped.
    const auto warning = handled("say \"hi\"\n\\");
    ASSERT_EQ(warning.fields.size(), 2u);
    EXPECT_EQ(warning.fields[1].second, R"("say \"hi\"\n\\")");
}
