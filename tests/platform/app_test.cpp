/*
 * Tests platform::App as a store of shared objects looked up by type and as a list of windows
 * reached by label. RecordingWindow implements platform::Window: emit appends "name payload" to
 * events, or returns a "window gone" error when built with fail set. The tests check that
 * state<T>() returns the managed object of type T or null, and that emit_all sends to windows in
 * the order they were added, stopping at the first failure.
 */
#include "platform/app.hpp"

#include <gtest/gtest.h>

using namespace holvex;

namespace {

struct RecordingWindow : platform::Window {
    explicit RecordingWindow(std::string l, bool fail = false) : label_(std::move(l)), fail_(fail) {}
    const std::string& label() const override { return label_; }
    // A failing window records nothing, so its events stay empty.
    core::Status emit(std::string_view name, std::string_view payload) override {
        if (fail_) return core::fail("window gone");
        events.emplace_back(std::string(name) + " " + std::string(payload));
        return {};
    }
    core::Status set_focus() override { return {}; }
    std::string label_;
    bool fail_;
    std::vector<std::string> events;
};

}  // namespace

TEST(App, FindsSharedObjectsByType) {
    platform::App app;
    EXPECT_EQ(app.state<int>(), nullptr);
    // Each type is stored on its own; the int lookup still finds 7 after a string is added.
    app.manage(std::make_shared<int>(7));
    app.manage(std::make_shared<std::string>("x"));
    EXPECT_EQ(*app.state<int>(), 7);
    EXPECT_EQ(*app.state<std::string>(), "x");
}

TEST(App, EmitStopsAtTheFirstFailingWindow) {
    platform::App app;
    auto a = std::make_shared<RecordingWindow>("main");
    auto broken = std::make_shared<RecordingWindow>("splash", true);
    auto c = std::make_shared<RecordingWindow>("other");
    app.add_window(a);
    app.add_window(broken);
    app.add_window(c);
    // a is reached before broken, so it got the event; c comes after the failure and got none.
    auto status = app.emit_all("app_event", "{}");
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), "window gone");
    EXPECT_EQ(a->events, std::vector<std::string>{"app_event {}"});
    EXPECT_TRUE(c->events.empty());

    // After removing the failing window, the next emit reaches the rest; get_window then finds
    // main by label and returns null for the removed one.
    app.remove_window("splash");
    EXPECT_TRUE(app.emit_all("app_event", "[]"));
    EXPECT_EQ(c->events, std::vector<std::string>{"app_event []"});
    EXPECT_EQ(app.get_window("main"), a);
    EXPECT_EQ(app.get_window("splash"), nullptr);
}
