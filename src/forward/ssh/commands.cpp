/*
 * Opens a terminal that runs this program's ssh subcommand for one connection. The program's own
 * path is read from /proc/self/exe, and the command line goes to the platform's terminal launcher
 * as separate arguments.
 */
#include "forward/ssh/commands.hpp"

#include <system_error>

#include "platform/process.hpp"

namespace holvex_desktop::forward::ssh::commands {

namespace fs = std::filesystem;

namespace {

// Relies on the Linux /proc file system; a failed read returns its system error message.
holvex::core::Result<fs::path> executable_path() {
    std::error_code ec;
    auto path = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return holvex::core::fail(ec.message());
    return path;
}

}  // namespace

std::vector<std::string> session_command(const fs::path& executable, const fs::path& project_path,
                                         const SshConnection& connection) {
    // A connection with id "c1" gives {executable, "--project", project path, "ssh",
    // "--connection", "c1"}.
    return {executable.string(), "--project", project_path.string(), "ssh", "--connection", connection.id};
}

holvex::core::Status open_terminal(const SshConnection& connection, const fs::path& project_path) {
    HOLVEX_TRY(auto executable, executable_path());
    // An argument vector, never a shell: no character of a path or id is interpreted.
    return holvex::platform::open_in_new_terminal(session_command(executable, project_path, connection));
}

holvex::core::awaitable<holvex::core::Status> ssh_open_terminal(
    std::shared_ptr<config::project::ActiveProjectRef> project, SshConnection connection) {
    co_return open_terminal(connection, project->get()->path);
}

}  // namespace holvex_desktop::forward::ssh::commands
