#pragma once

// The front-end commands of SSH connections.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/project.hpp"
#include "core/error.hpp"
#include "core/runtime.hpp"
#include "model/ssh.hpp"

namespace holvex_desktop::forward::ssh::commands {

// The command line of a new copy of this program that runs the `ssh`
// subcommand for `connection` of the project `project_path`, one value per
// argument.
std::vector<std::string> session_command(const std::filesystem::path& executable,
                                         const std::filesystem::path& project_path, const SshConnection& connection);

// Opens an interactive SSH session for `connection` of the project whose file
// is `project_path` in a new terminal window and returns once it is started.
holvex::core::Status open_terminal(const SshConnection& connection, const std::filesystem::path& project_path);

// The command: `open_terminal` for the active project.
holvex::core::awaitable<holvex::core::Status> ssh_open_terminal(
    std::shared_ptr<config::project::ActiveProjectRef> project, SshConnection connection);

}  // namespace holvex_desktop::forward::ssh::commands
