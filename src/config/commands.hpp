#pragma once

// The front end's settings and project commands. Each takes its locks one
// after the other and never holds two at once.

#include <boost/json/value.hpp>
#include <filesystem>
#include <memory>

#include "config/app.hpp"
#include "config/client.hpp"
#include "config/project.hpp"
#include "config/running_forwards.hpp"
#include "core/error.hpp"
#include "model/client.hpp"

namespace holvex_desktop::config::commands {

holvex::core::awaitable<holvex::core::Result<boost::json::value>> config_get_settings(
    std::shared_ptr<app::AppConfig> config);

// Replaces the settings and saves "config.json" under the write lock; after a
// failed save the new settings stay in memory.
holvex::core::awaitable<holvex::core::Status> config_set_settings(std::shared_ptr<app::AppConfig> config,
                                                                  holvex_desktop::client::AppSettings settings);

// The project form of the active project.
holvex::core::awaitable<holvex::core::Result<boost::json::value>> config_get_project(
    std::shared_ptr<project::ActiveProjectRef> project);

// Replaces the active project's contents with the form's and saves its file;
// a form of another path is refused.
holvex::core::awaitable<holvex::core::Status> config_set_project(std::shared_ptr<project::ActiveProjectRef> project,
                                                                 client::ClientProject client_project);

// Loads the project file, records it as the active and a known project, saves
// "config.json", puts the project in place, stops every forward and clears
// every status (without an event), and returns the new project's form.
holvex::core::awaitable<holvex::core::Result<boost::json::value>> config_change_project(
    std::shared_ptr<app::AppConfig> config, std::shared_ptr<RunningForwards> forwards,
    std::shared_ptr<project::ActiveProjectRef> project, std::filesystem::path project_path, bool new_project);

// The known projects whose files still exist (the others are dropped from
// memory, not from the file).
holvex::core::awaitable<holvex::core::Result<boost::json::value>> config_get_projects_list(
    std::shared_ptr<app::AppConfig> config);

}  // namespace holvex_desktop::config::commands
