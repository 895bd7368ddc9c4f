#pragma once

// The restart of the program: its executable is started again with the
// arguments this process received, and this process ends at once with exit
// status 0, without the application's exit event.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/runtime.hpp"

namespace holvex::shell {

// This process's executable. Read it at start-up: once an update has replaced
// the file, the link names the old, deleted one.
core::Result<std::filesystem::path> running_executable();

class Restart {
public:
    // `arguments` as the process received them, the program's name first.
    // `release` runs just before the new process starts and frees what it
    // must own instead of this one (the single-instance socket).
    Restart(std::filesystem::path executable, std::vector<std::string> arguments,
            std::function<core::awaitable<void>()> release);

    // The new process gets only the standard streams. Returns only when it could not be started, with the system's
    // error text; this process then goes on.
    core::awaitable<core::Status> run() const;

private:
    std::filesystem::path executable_;
    std::vector<std::string> arguments_;
    std::function<core::awaitable<void>()> release_;
};

}  // namespace holvex::shell
