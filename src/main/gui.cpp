/*
 * Builds and runs the desktop application for one GUI start. A shell Application is made first
 * with a handler that sends every front-end command call to invoke_dispatch. Then the settings and
 * the project load, and the forward state, settings, project, restart and updater are registered
 * on the App. Next the windows are built, each passed through the window-state plugin, and the
 * setup step runs with any link taken from a pending `link` subcommand. run_gui then waits for the
 * application to exit before awaiting the plugin's event_hook.
 */
#include "main/gui.hpp"

#include <string>
#include <variant>

#include "forward/forward.hpp"
#include "main/dispatch.hpp"
#include "main/restart_and_updater.hpp"
#include "main/setup.hpp"
#include "plugins/window_state/window_state.hpp"
#include "shell/application.hpp"

namespace holvex_desktop::main {

namespace core = holvex::core;
namespace fs = std::filesystem;
namespace shell = holvex::shell;
using core::awaitable;
using core::Status;
using holvex::platform::App;

namespace {

// The two windows, "main" first.
std::vector<shell::WindowConfig> window_configs() {
    // Both windows are transparent. Only "main" is resizable, decorated, listed in the taskbar and
    // held to at least 880 by 550. "splash" is a fixed, centred 350 by 225.
    return {
        {.label = "main",
         .page = "/index.html",
         .title = "Holvex",
         .width = 1000,
         .height = 800,
         .min_size = std::pair(880, 550),
         .centred = false,
         .resizable = true,
         .decorated = true,
         .transparent = true,
         .in_taskbar = true},
        {.label = "splash",
         .page = "/splash.html",
         .title = "Holvex",
         .width = 350,
         .height = 225,
         .min_size = std::nullopt,
         .centred = true,
         .resizable = false,
         .decorated = false,
         .transparent = true,
         .in_taskbar = false},
    };
}

// Gives the link only when a subcommand is pending and it holds a LinkCommand. No subcommand, or
// any other alternative, gives nullopt, and setup then starts no deep-link task.
std::optional<std::string> link_of(const std::optional<cli::CliSubcommand>& pending) {
    const auto* link = pending ? std::get_if<cli::LinkCommand>(&*pending) : nullptr;
    return link ? std::optional(link->link) : std::nullopt;
}

// The lambda holds its own reference to the App and passes a copy of it, with the moved call, to
// invoke_dispatch for each command call.
shell::CommandHandler dispatcher(std::shared_ptr<App> app) {
    return [app](shell::CommandCall call) { invoke_dispatch(app, std::move(call)); };
}

}  // namespace

// The settings are read only when no path is given, and the two branches pass load_project
// opposite flags.
awaitable<core::Result<std::shared_ptr<config::project::ActiveProject>>> open_project(
    std::shared_ptr<config::app::AppConfig> config, std::optional<fs::path> given) {
    if (given) {
        auto loading = config::project::load_project(*given, false);
        co_return co_await std::move(loading);
    }
    auto reading = config->inner.read();
    auto inner = co_await std::move(reading);
    auto loading = config::project::load_project(inner->active_project, true);
    co_return co_await std::move(loading);
}

awaitable<Status> run_gui(std::optional<fs::path> project_path, std::optional<cli::CliSubcommand> pending) {
    // The forward state and the App exist before anything can fail, but they are registered with
    // each other only after the settings and project have loaded.
    auto state = std::make_shared<forward::State>();
    auto app = std::make_shared<App>();
    shell::Application application(*core::Runtime::current(), app,
                                   {std::string(app_id), "Holvex", std::string(HOLVEX_VERSION)}, dispatcher(app));

    auto loading_config = config::app::load_app_config();
    // A settings or project failure returns unchanged, without the "error while running
    // application" context added to the later failures.
    HOLVEX_CO_TRY(auto config, co_await std::move(loading_config));
    auto loading_project = open_project(config, std::move(project_path));
    HOLVEX_CO_TRY(auto project, co_await std::move(loading_project));
    auto project_ref = std::make_shared<config::project::ActiveProjectRef>(std::move(project));
    const plugins::window_state::WindowStatePlugin window_state({"splash"}, plugins::window_state::app_state_flags);

    // Everything is registered before build and setup, so both run with these objects already
    // managed by the App.
    app->manage(state);
    app->manage(config);
    app->manage(project_ref);
    // No adjust function is passed, so the build's update settings are used as they are.
    if (auto managed = manage_restart_and_updater(app); !managed)
        co_return core::fail(std::move(managed).error().context("error while running application"));
    // Loaded before the build, whose callback hands each new window to attach_window.
    auto loading_state = window_state.load_window_state(*app);
    co_await std::move(loading_state);
    // The callback takes window_state and app by reference, so the build is awaited here while
    // both still exist.
    auto building = application.build(window_configs(), [&](std::shared_ptr<holvex::platform::Window> window) {
        return window_state.attach_window(*app, std::move(window));
    });
    if (auto built = co_await std::move(building); !built)
        co_return core::fail(std::move(built).error().context("error while running application"));
    // Runs only after a successful build, since setup looks up the "main" window.
    auto setting_up = app_setup(app, link_of(pending));
    if (auto set_up = co_await std::move(setting_up); !set_up)
        co_return core::fail(std::move(set_up).error().context("error while running application"));

    // The coroutine stays suspended here for the application's whole life. The window-state hook
    // runs only after exit.
    auto exiting = application.exited();
    co_await std::move(exiting);
    auto saving = window_state.event_hook(*app);
    co_await std::move(saving);
    co_return Status{};
}

}  // namespace holvex_desktop::main
