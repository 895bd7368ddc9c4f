#pragma once

// reset_application: the application's per-user state is deleted and the
// program restarts with the defaults.

#include <memory>

#include "core/error.hpp"
#include "core/runtime.hpp"
#include "shell/restart.hpp"

namespace holvex_desktop::commands {

// Removes the "logs" folder, the settings file "config.json" and the window
// state ".state", at the same time on the blocking pool, ignoring every
// failure; project files stay. Then restarts the program, so it returns only
// when the restart failed.
holvex::core::awaitable<holvex::core::Status> reset_application(std::shared_ptr<holvex::shell::Restart> restart);

}  // namespace holvex_desktop::commands
