/*
 * Resets the application by deleting the logs folder, the settings file and the window-state file
 * concurrently, then hands over to the restart helper. Deletion errors are swallowed, so a partial
 * reset still restarts.
 */
#include "commands/reset.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <filesystem>
#include <system_error>

#include "util.hpp"

namespace holvex_desktop::commands {

namespace fs = std::filesystem;

namespace {

// A missing file or one that cannot be removed is not reported.
holvex::core::awaitable<holvex::core::Status> remove_quietly(fs::path path) {
    // remove_all deletes a file or a whole folder tree; the error_code overload reports instead of
    // throwing, and that report is dropped.
    auto removed = holvex::core::spawn_blocking([path] {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    });
    co_return co_await std::move(removed);
}

}  // namespace

holvex::core::awaitable<holvex::core::Status> reset_application(std::shared_ptr<holvex::shell::Restart> restart) {
    using namespace boost::asio::experimental::awaitable_operators;
    // The && operator of awaitable_operators runs the three removals concurrently and waits for
    // all of them; each already hides its failure, so the combined result is discarded.
    auto removals = remove_quietly(util::logs_dir()) && remove_quietly(util::config_file_path()) &&
                    remove_quietly(util::state_file_path());
    (void)co_await std::move(removals);
    auto restarted = restart->run();
    co_return co_await std::move(restarted);
}

}  // namespace holvex_desktop::commands
