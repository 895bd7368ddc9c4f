#pragma once

// The window commands of the front end: close_splash ends the start-up phase
// (the main window's stored geometry, the splash closed, the main window
// shown and focused), close_window saves the window state and closes the
// calling window, get_window describes the calling window.

#include <boost/json/value.hpp>
#include <memory>

#include "core/error.hpp"
#include "core/runtime.hpp"
#include "platform/app.hpp"

namespace holvex_desktop::commands {

holvex::core::awaitable<holvex::core::Status> close_splash(std::shared_ptr<holvex::platform::App> app);

holvex::core::awaitable<holvex::core::Status> close_window(std::shared_ptr<holvex::platform::App> app,
                                                           std::shared_ptr<holvex::platform::Window> window);

// {"width", "height"} (inner, physical pixels), "isMaximized", "hasNativeTitlebar".
holvex::core::awaitable<holvex::core::Result<boost::json::value>> get_window(
    std::shared_ptr<holvex::platform::Window> window);

}  // namespace holvex_desktop::commands
