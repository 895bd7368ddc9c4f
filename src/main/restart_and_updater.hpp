#pragma once

// The window framework's restart and updater as shared objects of the
// application, for reset_application, install_update and the pages.

#include <functional>
#include <memory>

#include "core/error.hpp"
#include "platform/app.hpp"
#include "shell/updater/update_settings.hpp"

namespace holvex_desktop::main {

// Registers a shell::Restart (this executable again with process_arguments(),
// after this process's single-instance socket is released) and the
// shell::Updater of the build's update settings, which `adjust` may change.
// Fails when the executable cannot be found or the build's key is no
// minisign public key.
holvex::core::Status manage_restart_and_updater(const std::shared_ptr<holvex::platform::App>& app,
                                                const std::function<void(holvex::shell::UpdateSettings&)>& adjust = {});

}  // namespace holvex_desktop::main
