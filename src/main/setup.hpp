#pragma once

// The setup step of the GUI, run once the windows exist: checks "main",
// turns its undecorated-window shadow off, registers the `holvex` URL
// protocol, and starts the shell's long-running tasks (the pending link's
// deep-link task, the instance-message task, the forward status pump with
// its channel of 100).

#include <memory>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/runtime.hpp"
#include "platform/app.hpp"

namespace holvex_desktop::main {

inline constexpr std::string_view app_id = "dev.holvex.app";

// Fails with "main window not found", or with the shadow request's error. A
// failed URL-protocol registration is only a WARN event.
holvex::core::awaitable<holvex::core::Status> app_setup(std::shared_ptr<holvex::platform::App> app,
                                                        std::optional<std::string> pending_link);

// Hands one link to the deep-link handler.
holvex::core::awaitable<void> deep_link_task(std::shared_ptr<holvex::platform::App> app, std::string link);

}  // namespace holvex_desktop::main
