#pragma once

// Project files: their contents and how they are read and written.

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime.hpp"
#include "core/rw_lock.hpp"
#include "model/client.hpp"

namespace holvex_desktop::config::project {

// The contents of a project file. Every key may be absent (an empty list).
struct ProjectConfigInner {
    std::vector<client::TreeNode> tree_nodes;
    std::vector<std::string> expanded_tree_nodes;  // ids of the categories shown expanded
    std::vector<client::Connection> connections;

    bool operator==(const ProjectConfigInner&) const = default;
};

holvex::core::json::DecodeStatus json_decode(holvex::core::json::Decoder& d, ProjectConfigInner& out);
boost::json::value json_encode(const ProjectConfigInner& v, holvex::core::json::WriteContext& ctx);

// An open project: its file, exactly as given to loading, and its contents.
struct ActiveProject {
    ActiveProject(std::filesystem::path path, ProjectConfigInner inner)
        : path(std::move(path)), inner(std::move(inner)) {}

    const std::filesystem::path path;
    holvex::core::RwLock<ProjectConfigInner> inner;
};

// The current project, replaceable as a whole. Taking it never waits and
// never sees a half-replaced value; a taken project stays valid after a
// replacement.
class ActiveProjectRef {
public:
    explicit ActiveProjectRef(std::shared_ptr<ActiveProject> project) : current_(std::move(project)) {}

    std::shared_ptr<ActiveProject> get() const { return current_.load(); }
    void replace(std::shared_ptr<ActiveProject> project) { current_.store(std::move(project)); }

private:
    std::atomic<std::shared_ptr<ActiveProject>> current_;
};

// roaming configuration folder, then "default.holvex".
std::filesystem::path default_project_path();

// The file stem of a project file's path; nothing for a path without a file
// name or whose stem is no UTF-8 text.
std::optional<std::string> project_name(const std::filesystem::path& path);

// Loads a project file. A missing file is created empty when `create` is set
// (else "project config does not exist"). A file that cannot be parsed is
// copied aside and replaced by an empty project; when the copy fails, the
// file is left as it is and loading fails.
holvex::core::awaitable<holvex::core::Result<std::shared_ptr<ActiveProject>>> load_project(std::filesystem::path path,
                                                                                           bool create);
holvex::core::awaitable<holvex::core::Result<std::shared_ptr<ActiveProject>>> create_default_project(
    std::filesystem::path path);
holvex::core::awaitable<holvex::core::Status> save_active_project(std::shared_ptr<ActiveProject> project);

// The file form, with every password protected for the current user.
holvex::core::Result<std::string> serialize_project(const ProjectConfigInner& inner);
// Reads the file form, unprotecting passwords for the current user.
holvex::core::Result<ProjectConfigInner> parse_project(std::string_view text);

}  // namespace holvex_desktop::config::project
