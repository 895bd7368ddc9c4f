#pragma once

// The window framework on GTK 3 and WebKitGTK: the windows of the
// application, each a web view showing an embedded page of ours, with the
// script interface injected into it. It owns the main thread's GLib loop
// (see main_thread.hpp); everything else stays on the runtime's workers.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/runtime.hpp"
#include "platform/app.hpp"
#include "shell/application_info.hpp"
#include "shell/command_call.hpp"
#include "shell/window_config.hpp"

namespace holvex::shell {

// Run on the runtime for each window the build creates.
using WindowCreatedHook = std::function<core::awaitable<void>(std::shared_ptr<platform::Window>)>;

class ShellContext;

class Application {
public:
    // The framework runs its own asynchronous work on `runtime`. Only one
    // Application is made per process: handing the runtime over a second
    // time is a fatal programming error.
    Application(core::Runtime& runtime, std::shared_ptr<platform::App> app, ApplicationInfo info,
                CommandHandler commands);
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;
    ~Application();

    // Opens the display and creates the windows, hidden, in order; each is
    // added to the App and then passed to `created`. Fails when the display
    // cannot be opened.
    core::awaitable<core::Status> build(std::vector<WindowConfig> windows, WindowCreatedHook created);

    // Done once the last window has closed: the application's exit.
    core::awaitable<void> exited();

private:
    std::shared_ptr<ShellContext> context_;
};

}  // namespace holvex::shell
