#pragma once

// install_update: a task of its own checks for a newer version and, when
// there is one, downloads, verifies and installs it and restarts the program.

#include <memory>

#include "core/error.hpp"
#include "core/runtime.hpp"
#include "shell/updater/updater.hpp"

namespace holvex_desktop::commands {

// Spawns the update task and succeeds at once; the task is not kept. The task
// logs a failed check or installation at ERROR and ends; without a newer
// version it ends silently; a successful installation restarts the program.
holvex::core::awaitable<holvex::core::Status> install_update(std::shared_ptr<holvex::shell::Updater> updater);

}  // namespace holvex_desktop::commands
