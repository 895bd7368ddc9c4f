#pragma once

// The GUI entry: the desktop window with the project and, for a `link` start
// that found no running instance, the link to hand to the deep-link handler
// once the application is set up.

#include <filesystem>
#include <optional>

#include "cli/cli.hpp"
#include "core/error.hpp"
#include "core/runtime.hpp"

namespace holvex_desktop::main {

// This build has no desktop window yet: always the error
// "the desktop window is not available in this build".
holvex::core::awaitable<holvex::core::Status> run_gui(std::optional<std::filesystem::path> project,
                                                      std::optional<cli::CliSubcommand> pending);

}  // namespace holvex_desktop::main
