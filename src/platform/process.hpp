#pragma once

// Starting other programs: always with an argument vector, never through a
// shell, so that no character of a path or id can start another command.

#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace holvex::platform {

// The full path of `program` found in the directories of PATH, or nothing.
std::optional<std::string> find_on_path(const std::string& program);

// Starts `program` with `args` and does not wait for it; it is not a child
// of this process afterwards. Fails with the system's text when it cannot run.
core::Status spawn_detached(const std::string& program, const std::vector<std::string>& args);

// Opens a new terminal window running `argv`: $TERMINAL, x-terminal-emulator,
// or a known terminal program, whichever is found first.
core::Status open_in_new_terminal(const std::vector<std::string>& argv);

}  // namespace holvex::platform
