// The instance-message task: what later processes hand over reaches the
// deep-link handler, one message at a time.

#include "main/instance_messages.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <condition_variable>
#include <mutex>

#include "core/task.hpp"
#include "platform/known_folders.hpp"
#include "support/holvex_process.hpp"
#include "support/log_capture.hpp"
#include "support/run_async.hpp"

namespace hlog = holvex::core::log;
using holvex::core::Runtime;
using holvex::test::run_for;
using holvex_desktop::instance::InstanceMessage;
using holvex_desktop::instance::InstanceMessageSender;
using holvex_desktop::instance::InstanceRole;
using namespace holvex_desktop::main;
using namespace std::chrono_literals;

namespace {

// The main window of the test. Counts focus requests; while held, a focus
// request waits, which keeps the handler busy with its link.
class MainWindow : public holvex::platform::Window {
public:
    const std::string& label() const override { return label_; }
    holvex::core::Status emit(std::string_view, std::string_view) override { return {}; }
    holvex::core::Status set_focus() override {
        std::unique_lock lock(mutex_);
        ++focus_requests_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !held_; });
        return {};
    }

    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        std::lock_guard lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }
    bool wait_for_focus_requests(int n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return focus_requests_ >= n; });
    }
    int focus_requests() {
        std::lock_guard lock(mutex_);
        return focus_requests_;
    }

private:
    std::string label_ = "main";
    std::mutex mutex_;
    std::condition_variable changed_;
    int focus_requests_ = 0;
    bool held_ = false;
};

class InstanceMessages : public ::testing::Test {
protected:
    InstanceMessages() { app->add_window(window); }

    // The requests of the deep-link warnings logged so far.
    std::vector<std::string> handled_requests() const {
        std::vector<std::string> requests;
        for (const auto& event : capture.events()) {
            for (const auto& field : event.fields)
                if (field.name == "request") requests.emplace_back(field.value.as_string());
        }
        return requests;
    }

    holvex::test::LogCapture capture;
    Runtime runtime;
    std::shared_ptr<holvex::platform::App> app = std::make_shared<holvex::platform::App>();
    std::shared_ptr<MainWindow> window = std::make_shared<MainWindow>();
};

holvex::core::awaitable<InstanceRole*> role_of_this_process() {
    auto decided = holvex_desktop::instance::get_or_init();
    InstanceRole& role = co_await std::move(decided);
    co_return &role;
}

std::string link(int i) {
    return "holvex:/link" + std::to_string(i);
}
std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

}  // namespace

TEST_F(InstanceMessages, PingDoesNothingAndLinksGoToTheDeepLinkHandler) {
    auto channel = holvex_desktop::instance::make_instance_channel();
    auto loop = holvex::core::spawn(runtime, handle_instance_messages(app, std::move(channel.receiver)));
    channel.sender.send(InstanceMessage::ping());
    channel.sender.send(InstanceMessage::link(link(1)));
    channel.sender.send(InstanceMessage::ping());
    channel.sender.send(InstanceMessage::link(link(2)));
    ASSERT_TRUE(window->wait_for_focus_requests(2));
    { auto closing = std::move(channel.sender); }
    auto ended = run_for(runtime, loop.join());
    ASSERT_TRUE(ended && *ended);
    EXPECT_EQ(window->focus_requests(), 2);
    EXPECT_THAT(handled_requests(), ::testing::ElementsAre(quoted(link(1)), quoted(link(2))));
}

// The channel holds 8 messages: of 10 that arrive while a link is handled,
// the 2 oldest are lost; a warning counts them and the loop goes on with the
// others and with later links.
TEST_F(InstanceMessages, MessagesLostWhileOneIsHandledAreSkipped) {
    auto channel = holvex_desktop::instance::make_instance_channel();
    auto loop = holvex::core::spawn(runtime, handle_instance_messages(app, std::move(channel.receiver)));
    window->hold();
    channel.sender.send(InstanceMessage::link(link(0)));
    ASSERT_TRUE(window->wait_for_focus_requests(1));
    for (int i = 1; i <= 10; ++i) channel.sender.send(InstanceMessage::link(link(i)));
    window->release();
    ASSERT_TRUE(window->wait_for_focus_requests(9));
    channel.sender.send(InstanceMessage::link(link(11)));
    ASSERT_TRUE(window->wait_for_focus_requests(10));
    EXPECT_FALSE(loop.is_finished());
    { auto closing = std::move(channel.sender); }
    auto ended = run_for(runtime, loop.join());
    ASSERT_TRUE(ended && *ended);

    std::vector<std::string> expected = {quoted(link(0))};
    for (int i = 3; i <= 11; ++i) expected.push_back(quoted(link(i)));
    EXPECT_EQ(handled_requests(), expected);
    std::vector<std::string> warnings;
    for (const auto& event : capture.events())
        if (event.target == "holvex_desktop::main")
            warnings.push_back(event.message + " " + boost::json::serialize(event.fields.at(0).value));
    EXPECT_THAT(warnings, ::testing::ElementsAre("instance messages were lost while one was handled 2"));
}

// A `link` start hands its link to the running instance: this test process
// owns the single-instance socket and runs the instance-message task.
TEST_F(InstanceMessages, TheLinkSubcommandReachesTheRunningInstance) {
    holvex::test::InstanceSocketLock lock;
    // The role stays with this process until it ends; so does the lock, so
    // that no other test starts the executable against a socket about to go.
    holvex::test::InstanceSocketLock::keep_for_process();
    auto decided = run_for(runtime, role_of_this_process());
    ASSERT_TRUE(decided);
    auto* server = std::get_if<InstanceRole::Server>(&(*decided)->value);
    ASSERT_TRUE(server) << "another holvex instance owns the single-instance socket";

    auto task = holvex::core::spawn(runtime, instance_message_task(app));
    // A Ping is harmless: its count of receivers tells when the task listens.
    auto subscribed =
        run_for(runtime, holvex::test::eventually([&] { return server->sender.send(InstanceMessage::ping()) > 0; }));
    ASSERT_TRUE(subscribed && *subscribed);

    // Without a runtime folder the name is in the data folder: this process's.
    holvex::test::HolvexHome home;
    const auto run = holvex::test::run_holvex(home, {"link", "holvex:/open/x y"},
                                              {"XDG_DATA_HOME=" + holvex::platform::local_base()->string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    ASSERT_TRUE(window->wait_for_focus_requests(1));
    EXPECT_THAT(handled_requests(), ::testing::ElementsAre(quoted("holvex:/open/x y")));
    EXPECT_FALSE(task.is_finished());
}
