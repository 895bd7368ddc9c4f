#pragma once

// The `ssh` subcommand: an interactive session in this console, run by the
// system's ssh client inside a pseudo-terminal of the console's size, to the
// first hop of an SSH connection of the project. The hop's stored password is
// typed once, when the client first asks for it.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/runtime.hpp"
#include "model/ssh.hpp"

namespace holvex_desktop::config::project {
struct ProjectConfigInner;
}

namespace holvex_desktop::cli::ssh {

// Returns once the session has ended, whatever the exit status of ssh, or
// with an error before the session starts. The console's mode is restored on
// every way out.
holvex::core::awaitable<holvex::core::Status> run(std::optional<std::filesystem::path> project, std::string connection);

// The first hop of the SSH connection `id` of the project: "connection for ssh
// forward not found", "no connections", or an error for a user or host that
// ssh would take as an option.
holvex::core::Result<forward::ssh::SSHConfig> session_hop(const config::project::ProjectConfigInner& project,
                                                          const std::string& id);

// The arguments of the system's ssh client for `hop`: for password
// authentication the options that make it ask for a password, "-p" and the
// hop's port when it has one, then user@host.
std::vector<std::string> ssh_arguments(const forward::ssh::SSHConfig& hop);

// A chunk of the client's output that ends by asking for a password: the
// prompt is the last thing the client prints before it waits, so a banner or
// message that only mentions a password is never answered.
bool is_password_prompt(std::string_view chunk);

}  // namespace holvex_desktop::cli::ssh
