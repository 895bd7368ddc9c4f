#pragma once

// The arguments this process received, the program's name first, kept for
// the restart, which starts the program again with them.

#include <string>
#include <vector>

namespace holvex_desktop::main {

// Called once at start, before any thread that reads them.
void remember_arguments(std::vector<std::string> arguments);

const std::vector<std::string>& process_arguments();

}  // namespace holvex_desktop::main
