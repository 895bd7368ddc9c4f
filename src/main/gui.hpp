#pragma once

// The GUI entry: the desktop application with its two windows, "main" and
// "splash", both created hidden; the front end shows "main" through
// close_splash. For a `link` start that found no running instance, the link
// is handed to the deep-link handler once the application is set up.

#include <filesystem>
#include <memory>
#include <optional>

#include "cli/cli.hpp"
#include "config/app.hpp"
#include "config/project.hpp"
#include "core/error.hpp"
#include "core/runtime.hpp"

namespace holvex_desktop::main {

// Returns once the application has exited (its last window closed), or with
// the error that kept it from starting: a settings or project error as it
// is, a failed build or setup with the context "error while running
// application".
holvex::core::awaitable<holvex::core::Status> run_gui(std::optional<std::filesystem::path> project,
                                                      std::optional<cli::CliSubcommand> pending);

// The project of a start: the `--project` file, which must exist, or else
// the settings' active project, created when missing.
holvex::core::awaitable<holvex::core::Result<std::shared_ptr<config::project::ActiveProject>>> open_project(
    std::shared_ptr<config::app::AppConfig> config, std::optional<std::filesystem::path> given);

}  // namespace holvex_desktop::main
