#pragma once

// The settings file "config.json": which project is open, the projects
// opened before, and the user's settings.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime.hpp"
#include "core/rw_lock.hpp"
#include "model/client.hpp"

namespace holvex_desktop::config::app {

// A project file opened before; identified by its path alone.
struct KnownProject {
    std::string name;
    std::filesystem::path path;

    bool operator==(const KnownProject&) const = default;
};

// Whether two paths name the same file: compared component by component, so
// that repeated separators and "." components do not count.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// The known projects, at most one per path. Listed in the order of insertion,
// which carries no meaning.
class KnownProjects {
public:
    KnownProjects() = default;
    KnownProjects(std::initializer_list<KnownProject> entries);

    // Keeps an entry already there for the same path (with its name).
    bool insert(KnownProject project);
    void remove(const std::filesystem::path& path);
    bool contains(const std::filesystem::path& path) const;

    const std::vector<KnownProject>& entries() const { return entries_; }
    std::size_t size() const { return entries_.size(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

    bool operator==(const KnownProjects&) const = default;

private:
    std::vector<KnownProject> entries_;
};

// One entry: "default" for the default project file.
KnownProjects default_known_projects();

// The contents of "config.json"; every key may be absent.
struct AppConfigInner {
    std::filesystem::path active_project;
    KnownProjects known_projects;
    client::AppSettings settings;

    // The default project open, known as "default", settings at their defaults.
    static AppConfigInner defaults();
    bool operator==(const AppConfigInner&) const = default;
};

// The shared settings object.
struct AppConfig {
    AppConfig(std::filesystem::path path, AppConfigInner inner) : path(std::move(path)), inner(std::move(inner)) {}

    const std::filesystem::path path;
    holvex::core::RwLock<AppConfigInner> inner;
};

// Loads "config.json", writing the default file when there is none. A file
// that cannot be parsed is copied aside and replaced by the default; when the
// copy fails, it is left as it is and loading fails.
holvex::core::awaitable<holvex::core::Result<std::shared_ptr<AppConfig>>> load_app_config();
holvex::core::awaitable<holvex::core::Result<std::shared_ptr<AppConfig>>> create_default_app_config();
// The caller holds a lock on the contents for the whole call.
holvex::core::awaitable<holvex::core::Status> save_app_config(std::filesystem::path path, const AppConfigInner& inner);

// The file form.
holvex::core::Result<std::string> serialize_app_config(const AppConfigInner& inner);

holvex::core::json::DecodeStatus json_decode(holvex::core::json::Decoder& d, KnownProject& out);
holvex::core::json::DecodeStatus json_decode(holvex::core::json::Decoder& d, KnownProjects& out);
holvex::core::json::DecodeStatus json_decode(holvex::core::json::Decoder& d, AppConfigInner& out);
boost::json::value json_encode(const KnownProject& v, holvex::core::json::WriteContext& ctx);
boost::json::value json_encode(const KnownProjects& v, holvex::core::json::WriteContext& ctx);
boost::json::value json_encode(const AppConfigInner& v, holvex::core::json::WriteContext& ctx);

}  // namespace holvex_desktop::config::app
