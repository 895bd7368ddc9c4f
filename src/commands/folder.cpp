/*
 * Runs the platform's show-in-folder call on the blocking pool, so the coroutine thread is not
 * stalled while a file manager starts.
 */
#include "commands/folder.hpp"

#include "platform/show_in_folder.hpp"

namespace holvex_desktop::commands {

holvex::core::awaitable<holvex::core::Status> show_in_folder(std::filesystem::path path) {
    auto shown = holvex::core::spawn_blocking([path] { return holvex::platform::show_in_folder(path); });
    co_return co_await std::move(shown);
}

}  // namespace holvex_desktop::commands
