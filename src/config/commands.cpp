/*
 * Implements the front end's settings and project commands over the shared AppConfig and the
 * replaceable active-project reference. Each command reads or changes contents under the matching
 * lock and saves the changed file before replying. config_change_project alone loads a new
 * project, records it in the settings, swaps it in and stops the running forwards.
 */
#include "config/commands.hpp"

namespace holvex_desktop::config::commands {

namespace core = holvex::core;
namespace json = holvex::core::json;
using core::awaitable;
using core::Result;
using core::Status;
using holvex_desktop::client::AppSettings;

namespace {

awaitable<Result<boost::json::value>> current_project_form(std::shared_ptr<project::ActiveProjectRef> ref) {
    // ref->get() is called once, so the form describes the project that was active at that moment,
    // even if it is replaced during the await.
    auto building = project::to_client_project(ref->get());
    auto form = co_await std::move(building);
    co_return project::project_to_json_value(form);
}

}  // namespace

awaitable<Result<boost::json::value>> config_get_settings(std::shared_ptr<app::AppConfig> config) {
    auto inner = co_await config->inner.read();
    co_return json::encode_value(inner->settings);
}

awaitable<Status> config_set_settings(std::shared_ptr<app::AppConfig> config, AppSettings settings) {
    // The write lock is held through the save, so concurrent setters cannot interleave and the
    // file matches memory; after a failed save, the new settings stay in memory.
    auto inner = co_await config->inner.write();
    inner->settings = settings;
    auto saving = app::save_app_config(config->path, *inner);
    co_return co_await std::move(saving);
}

awaitable<Result<boost::json::value>> config_get_project(std::shared_ptr<project::ActiveProjectRef> project) {
    auto form = current_project_form(std::move(project));
    co_return co_await std::move(form);
}

awaitable<Status> config_set_project(std::shared_ptr<project::ActiveProjectRef> project,
                                     client::ClientProject client_project) {
    auto active = project->get();
    // The path check rejects a form for a project that is no longer active, such as one read
    // before the project was switched.
    if (!app::same_path(active->path, client_project.path))
        co_return core::fail("project that is getting set is not the active project");
    {
        // The braces release the write lock before saving, so saving does not run under it.
        auto inner = co_await active->inner.write();
        *inner = std::move(client_project.project);
    }
    auto saving = project::save_active_project(active);
    co_return co_await std::move(saving);
}

awaitable<Result<boost::json::value>> config_change_project(std::shared_ptr<app::AppConfig> config,
                                                            std::shared_ptr<RunningForwards> forwards,
                                                            std::shared_ptr<project::ActiveProjectRef> project,
                                                            std::filesystem::path project_path, bool new_project) {
    auto loading = project::load_project(project_path, new_project);
    HOLVEX_CO_TRY(auto loaded, co_await std::move(loading));
    {
        auto inner = co_await config->inner.write();
        // The stored active path is the one the caller passed, while the known-projects entry uses
        // the loaded project's path.
        inner->active_project = project_path;
        auto name = project::project_name(loaded->path);
        if (!name) co_return core::fail("could not get project name");
        // insert keeps an existing entry, so reopening a known project keeps its earlier name.
        inner->known_projects.insert({std::move(*name), loaded->path});
    }
    {
        // Saving needs only a read lock, taken after the write lock has been released.
        auto inner = co_await config->inner.read();
        auto saving = app::save_app_config(config->path, *inner);
        HOLVEX_CO_TRY_VOID(co_await std::move(saving));
    }
    // The project is swapped in only after the settings are saved, so a failed load or save leaves
    // the old project active; every running forward is then stopped.
    project->replace(std::move(loaded));
    auto stopped = forwards->stop_all();
    co_await std::move(stopped);
    auto form = current_project_form(std::move(project));
    co_return co_await std::move(form);
}

awaitable<Result<boost::json::value>> config_get_projects_list(std::shared_ptr<app::AppConfig> config) {
    app::KnownProjects known;
    {
        // A write lock is needed because the check removes entries from the shared list; the copy
        // is taken under the lock and encoded after the lock is released.
        auto inner = co_await config->inner.write();
        auto checking = client::check_known_projects(inner->known_projects);
        co_await std::move(checking);
        known = inner->known_projects;
    }
    co_return json::try_encode_value(known);
}

}  // namespace holvex_desktop::config::commands
