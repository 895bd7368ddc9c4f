#pragma once

// Process start: the runtime, logging, the single-instance step, then the
// command line, which chooses the GUI, an SSH session in this console, or
// handing a link to the running instance.
//
// Exit status: 0 on success; 1 when the main routine returns an error
// ("Error: " and the error's debug form on standard error); 2 for a usage
// error of the command line; `fatal_status` for a fatal error.

#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "core/error.hpp"
#include "core/runtime.hpp"

namespace holvex_desktop::main {

inline constexpr int error_status = 1;
inline constexpr int fatal_status = 101;

// Builds the runtime and runs async_main on it; the process's exit status.
int runtime_main(std::vector<std::string> args);

// The main routine; `args` are the process's arguments, the executable first.
holvex::core::awaitable<int> async_main(std::vector<std::string> args);

// The way on that the parsed command line chooses.
holvex::core::awaitable<holvex::core::Status> run_cli(cli::Cli cli);

}  // namespace holvex_desktop::main
