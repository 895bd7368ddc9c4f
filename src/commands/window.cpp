/*
 * Implements the window commands over the platform App and Window handles and the window-state
 * plugin. close_splash restores the main window's saved geometry while the window is still hidden,
 * then swaps the splash for it. close_window saves the state first and closes only when saving
 * worked. get_window reads the geometry into a JSON reply.
 */
#include "commands/window.hpp"

#include <boost/json/object.hpp>
#include <string>

#include "core/log.hpp"
#include "plugins/window_state/window_state.hpp"

namespace holvex_desktop::commands {

namespace core = holvex::core;
using core::awaitable;
using core::Status;
using holvex::platform::App;
using holvex::platform::Window;
using plugins::window_state::app_state_flags;

namespace {

constexpr const char* log_target = "holvex_desktop::commands";

// Logs failures only, so cosmetic steps can fail without aborting the command.
void log_failure(const Status& status, const char* message) {
    if (!status) core::log::error(log_target, message, {{"err", status.error().debug()}});
}

}  // namespace

awaitable<Status> close_splash(std::shared_ptr<App> app) {
    auto main = app->get_window("main");
    if (!main) co_return core::fail("failed to get main window");
    // A failed question counts as hidden.
    auto reading = main->geometry();
    // A visible main window means start-up has already ended, so a repeated call changes nothing.
    if (auto geometry = co_await std::move(reading); geometry && geometry->visible) co_return Status{};

    auto restoring = plugins::window_state::restore_window_state(*app, *main, app_state_flags);
    // A failed restore returns before the splash is closed, which leaves the splash on screen.
    HOLVEX_CO_TRY_VOID(co_await std::move(restoring));
    if (auto splash = app->get_window("splash")) {
        auto closing = splash->close();
        log_failure(co_await std::move(closing), "failed to close splash window");
    }
    auto showing = main->show();
    log_failure(co_await std::move(showing), "failed to show main window");
    // set_focus answers at once with a Status, so it is not awaited.
    log_failure(main->set_focus(), "failed to set focus to main window");
    co_return Status{};
}

awaitable<Status> close_window(std::shared_ptr<App> app, std::shared_ptr<Window> window) {
    auto saving = plugins::window_state::save_window_state(*app, app_state_flags);
    // When saving fails, the window stays open and the error is returned.
    HOLVEX_CO_TRY_VOID(co_await std::move(saving));
    auto closing = window->close();
    co_return co_await std::move(closing);
}

awaitable<core::Result<boost::json::value>> get_window(std::shared_ptr<Window> window) {
    auto reading = window->geometry();
    HOLVEX_CO_TRY(auto geometry, co_await std::move(reading));
    co_return boost::json::object{{"width", geometry.inner_size.width},
                                  {"height", geometry.inner_size.height},
                                  {"isMaximized", geometry.maximized},
                                  {"hasNativeTitlebar", geometry.decorated}};
}

}  // namespace holvex_desktop::commands
