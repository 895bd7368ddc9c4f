/*
 * Starts an update in a detached background task, so the command replies at once. The task checks
 * for an update, then downloads and installs it, and logs either failure under one target.
 */
#include "commands/update.hpp"

#include "core/log.hpp"
#include "core/task.hpp"

namespace holvex_desktop::commands {

namespace {

constexpr std::string_view log_target = "holvex_desktop::commands";

void log_failure(std::string message, const holvex::core::Error& error) {
    holvex::core::log::error(std::string(log_target), std::move(message), {{"err", error.debug()}});
}

// found holds an optional update: an error is logged, an empty optional means there is no newer
// version, and otherwise the update is moved into the installer.
holvex::core::awaitable<void> update_task(std::shared_ptr<holvex::shell::Updater> updater) {
    auto check = updater->check();
    auto found = co_await std::move(check);
    if (!found) {
        log_failure("failed to check for update", found.error());
        co_return;
    }
    if (!*found) co_return;
    // The updater restarts the program once the update is installed.
    auto install = updater->download_and_install(std::move(**found));
    if (auto installed = co_await std::move(install); !installed)
        log_failure("failed to download and install update", installed.error());
}

}  // namespace

holvex::core::awaitable<holvex::core::Status> install_update(std::shared_ptr<holvex::shell::Updater> updater) {
    // Detached on the current runtime, the task outlives this command; its failures show only in
    // the log and never in the command's result.
    holvex::core::spawn(*holvex::core::Runtime::current(), update_task(std::move(updater))).detach();
    co_return holvex::core::Status{};
}

}  // namespace holvex_desktop::commands
