#include "forward/ssh/commands.hpp"

#include <system_error>

#include "platform/process.hpp"

namespace holvex_desktop::forward::ssh::commands {

namespace fs = std::filesystem;

namespace {

holvex::core::Result<fs::path> executable_path() {
    std::error_code ec;
    auto path = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return holvex::core::fail(ec.message());
    return path;
}

}  // namespace

std::vector<std::string> session_command(const fs::path& executable, const fs::path& project_path,
                                         const SshConnection& connection) {
    return {executable.string(), "--project", project_path.string(), "ssh", "--connection", connection.id};
}

std::optional<std::string> ssh_open_terminal(const SshConnection& connection, const fs::path& project_path) {
    auto executable = executable_path();
    if (!executable) return executable.error().display();
    // An argument vector, never a shell: no character of a path or id is interpreted.
    auto opened = holvex::platform::open_in_new_terminal(session_command(*executable, project_path, connection));
    if (!opened) return opened.error().display();
    return std::nullopt;
}

}  // namespace holvex_desktop::forward::ssh::commands
