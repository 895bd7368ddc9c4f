// Shared objects of the GUI on a real runtime, an application handle whose
// window records the events it gets, and the dispatcher called as the window
// framework calls it.
#pragma once

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/app.hpp"
#include "config/config_fixture.hpp"
#include "config/project.hpp"
#include "core/json/parse.hpp"
#include "core/task.hpp"
#include "forward/forward.hpp"
#include "main/dispatch.hpp"
#include "main/status_pump.hpp"
#include "platform/app.hpp"
#include "support/log_capture.hpp"
#include "support/recording_window.hpp"
#include "support/run_async.hpp"
#include "support/temp_dir.hpp"

namespace holvex::test {

// Each test gets its own app holding an app config, an active project, the forward state and a
// status sender, plus a window that records events. Commands go through `call`, and coroutines
// through `run`, both driven on runtime_.
class CommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        temp_home();
        namespace app = holvex_desktop::config::app;
        namespace project = holvex_desktop::config::project;
        // The config lives at dir_/config.json, and constructing it does not write that file: the
        // change-project test relies on it staying absent after a refused command.
        config_ = std::make_shared<app::AppConfig>(dir_ / "config.json", app::AppConfigInner::defaults());
        // The active project points at dir_/p.holvex with an empty inner config, and no file is
        // created for it here.
        project_ = std::make_shared<project::ActiveProjectRef>(
            std::make_shared<project::ActiveProject>(dir_ / "p.holvex", project::ProjectConfigInner{}));
        app_->manage(config_);
        app_->manage(project_);
        app_->manage(state_);
        // The sender half of channel_ goes to the app now, while the receiver stays in channel_
        // until start_pump moves it out.
        app_->manage(std::make_shared<holvex_desktop::forward::ForwardStatusSender>(channel_.sender));
        app_->add_window(window_);
    }

    // Nothing of the test may still run when the runtime stops: a task parked
    // on a channel or lock would otherwise never be destroyed.
    void TearDown() override {
        // Running forwards are taken out of the state, aborted and joined one by one, so each task
        // is destroyed while the runtime still runs. The pump is then aborted and joined only when
        // its handle holds a task.
        run([](std::shared_ptr<holvex_desktop::forward::State> state,
               core::TaskHandle<>& pump) -> core::awaitable<void> {
            auto taking = state->take_running();
            auto records = co_await std::move(taking);
            for (auto& record : records) {
                record.handle.abort();
                auto joined = record.handle.join();
                (void)co_await std::move(joined);
            }
            pump.abort();
            if (!pump) co_return;
            auto joined = pump.join();
            (void)co_await std::move(joined);
        }(state_, pump_));
    }

    // This moves channel_.receiver into the pump, so it can run once per test; tests that never
    // call it leave pump_ empty.
    void start_pump() {
        pump_ = core::spawn(runtime_, holvex_desktop::main::forward_status_pump(app_, std::move(channel_.receiver)));
    }

    // The reply of one call, as "ok VALUE" or "err VALUE".
    std::string call(std::string command, std::string_view args_json) {
        auto args = core::json::parse_value(args_json);
        EXPECT_TRUE(args) << args_json;
        // The promise is shared with the reply callback, so it stays alive whichever side finishes
        // first.
        auto promise = std::make_shared<std::promise<std::string>>();
        auto reply = promise->get_future();
        holvex_desktop::main::invoke_dispatch(
            app_, {std::move(command), std::move(*args), window_, [promise](holvex::shell::CommandReply r) {
                       // A success is serialized after "ok " and an error after "err ", so a null
                       // result reads "ok null" and a string error reads err "text", quotes
                       // included.
                       promise->set_value(r ? "ok " + boost::json::serialize(*r)
                                            : "err " + boost::json::serialize(r.error()));
                   }});
        // A call that never replies gives "timeout", so the comparison fails instead of blocking
        // the test.
        if (!wait_or_fail(runtime_, reply)) return "timeout";
        return reply.get();
    }

    template <class T>
    T run(core::awaitable<T> a) {
        auto r = run_for(runtime_, std::move(a));
        // With a void T, nothing is returned once the coroutine has finished in time.
        if (!r) throw std::runtime_error("coroutine timed out");
        if constexpr (!std::is_void_v<T>) return std::move(*r);
    }

    // Members are destroyed in reverse order: pump_, the shared objects and app_ go before
    // runtime_, and dir_ is removed last.
    TempDir dir_{"holvex-commands"};
    core::Runtime runtime_{2, 2};
    std::shared_ptr<platform::App> app_ = std::make_shared<platform::App>();
    std::shared_ptr<RecordingWindow> window_ = std::make_shared<RecordingWindow>();
    std::shared_ptr<holvex_desktop::config::app::AppConfig> config_;
    std::shared_ptr<holvex_desktop::config::project::ActiveProjectRef> project_;
    std::shared_ptr<holvex_desktop::forward::State> state_ = std::make_shared<holvex_desktop::forward::State>();
    holvex_desktop::forward::ForwardStatusChannel channel_ = holvex_desktop::forward::make_forward_status_channel();
    core::TaskHandle<> pump_;
};

}  // namespace holvex::test
