/*
 * Registers the restart and then the updater on the App. The Restart relaunches the running
 * executable with the process's arguments. The updater's restart callback captures that same
 * shared Restart and calls its run.
 */
#include "main/restart_and_updater.hpp"

#include "instance.hpp"
#include "main/arguments.hpp"
#include "shell/restart.hpp"
#include "shell/updater/signed_updater.hpp"

namespace holvex_desktop::main {

holvex::core::Status manage_restart_and_updater(const std::shared_ptr<holvex::platform::App>& app,
                                                const std::function<void(holvex::shell::UpdateSettings&)>& adjust) {
    // If the executable cannot be found, this returns before anything is registered.
    HOLVEX_TRY(auto executable, holvex::shell::running_executable());
    auto restart =
        std::make_shared<holvex::shell::Restart>(executable, process_arguments(), instance::release_own_role);
    app->manage(restart);
    // The update settings come from the same executable path that the restart relaunches, and
    // `adjust`, when given, edits them before the updater is created.
    auto settings = holvex::shell::build_update_settings(executable);
    if (adjust) adjust(settings);
    HOLVEX_TRY(auto updater,
               holvex::shell::SignedUpdater::create(std::move(settings), app, [restart] { return restart->run(); }));
    app->manage<holvex::shell::Updater>(std::move(updater));
    return {};
}

}  // namespace holvex_desktop::main
