#pragma once

// What the framework's windows share: the application handle, the command
// handler, the web context, and the bookkeeping of open windows and of the
// update the last check found.

#include <webkit2/webkit2.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/runtime.hpp"
#include "core/waiter.hpp"
#include "platform/app.hpp"
#include "shell/application_info.hpp"
#include "shell/command_call.hpp"
#include "shell/updater/updater.hpp"

namespace holvex::shell {

class WebWindow;

// What every window is made with: set once, on the main thread, before the first window.
struct WindowEngine {
    WebKitWebContext* web_context = nullptr;
    WebKitSettings* web_settings = nullptr;
    GdkPixbuf* icon = nullptr;
    bool automation = false;  // web views are made for WebDriver sessions
};

class ShellContext {
public:
    ShellContext(core::Runtime& runtime, std::shared_ptr<platform::App> app, ApplicationInfo info,
                 CommandHandler commands)
        : runtime(runtime), app(std::move(app)), info(std::move(info)), commands(std::move(commands)) {}

    core::Runtime& runtime;
    const std::shared_ptr<platform::App> app;
    const ApplicationInfo info;
    const CommandHandler commands;

    // Main thread only.
    void set_engine(WindowEngine engine);
    const WindowEngine& engine() const { return engine_; }
    void window_opened(const std::shared_ptr<WebWindow>& window);
    void window_closed();                                          // the last one ends the application
    std::vector<std::shared_ptr<WebWindow>> open_windows() const;  // in creation order

    core::awaitable<void> exited();

    void remember_update(std::optional<UpdateManifest> manifest);
    std::optional<UpdateManifest> last_update() const;

private:
    WindowEngine engine_;                            // main thread
    std::vector<std::weak_ptr<WebWindow>> windows_;  // main thread
    mutable std::mutex mutex_;
    std::size_t open_windows_ = 0;
    bool exited_ = false;
    std::vector<core::detail::WaiterPtr> exit_waiters_;
    std::optional<UpdateManifest> last_update_;
};

}  // namespace holvex::shell
