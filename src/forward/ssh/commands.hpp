#pragma once

// The front-end commands of SSH connections.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "forward/ssh/ssh.hpp"

namespace holvex_desktop::forward::ssh::commands {

// The command line of a new copy of this program that runs the `ssh`
// subcommand for `connection` of the project `project_path`, one value per
// argument.
std::vector<std::string> session_command(const std::filesystem::path& executable,
                                         const std::filesystem::path& project_path, const SshConnection& connection);

// Opens an interactive SSH session for `connection` of the active project (its
// file is `project_path`) in a new terminal window and returns at once.
// Nothing (null) once the terminal is started, or the error text.
std::optional<std::string> ssh_open_terminal(const SshConnection& connection,
                                             const std::filesystem::path& project_path);

}  // namespace holvex_desktop::forward::ssh::commands
