#pragma once

// The per-user folders of the application, the paths of its own files, and
// the file operations every settings and project file goes through.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/runtime.hpp"

namespace holvex_desktop::util {

// The folders derived from the application identifier dev.holvex.app.
struct DataFolders {
    std::filesystem::path project_path;      // holvex/app
    std::filesystem::path cache_dir;         // local base, holvex/app/cache
    std::filesystem::path config_dir;        // roaming base, holvex/app/config
    std::filesystem::path config_local_dir;  // local base, holvex/app/config
    std::filesystem::path data_dir;          // roaming base, holvex/app/data
    std::filesystem::path data_local_dir;    // local base, holvex/app/data
    std::filesystem::path preference_dir;    // the same as config_dir
};

// Computed on first use and kept for the life of the process; concurrent
// first uses compute it once. Ends the process with "could not determine
// project config dir" when a base folder is unknown.
const DataFolders& project_dirs();

std::filesystem::path config_file_path();     // config_dir/config.json
std::filesystem::path state_file_path();      // config_local_dir/.state
std::filesystem::path logs_dir();             // data_local_dir/logs
std::filesystem::path protection_key_path();  // config_local_dir/protection.key

// A path as the error texts and log fields quote it: in double quotes, with
// backslashes and quotes escaped.
std::string quoted(const std::filesystem::path& path);

// Makes sure a folder exists: `path` itself, or with `parent` set the folder
// that holds it. Runs on the blocking pool.
holvex::core::awaitable<holvex::core::Status> create_parent_dir(std::filesystem::path path, bool parent);

// Makes sure a folder exists that only this user can enter
// (holvex::platform::make_private_dir). Runs on the blocking pool.
holvex::core::awaitable<holvex::core::Status> create_private_dir(std::filesystem::path path);

// Copies a file beside itself as "<name>.backup-<seconds since 1970>" on the
// blocking pool, through replace_file. A failure is logged and returned.
holvex::core::awaitable<holvex::core::Status> backup_file(std::filesystem::path path);

// Whether something exists at `path` (a file, folder or link target), checked
// on the blocking pool; a path that cannot be checked counts as missing.
holvex::core::awaitable<bool> file_exists(std::filesystem::path path);

// Reads a whole file as UTF-8 text (blocking; run it on the blocking pool).
holvex::core::Result<std::string> read_text_file(const std::filesystem::path& path);

// Replaces a file's contents without a window for loss (platform::replace_file:
// a flushed temporary file in the same folder renamed over the target, links
// followed, permissions kept, a new file the user's alone). Settings, project
// and backup files are all written here. Blocking; run it on the blocking pool.
holvex::core::Status replace_file(const std::filesystem::path& path, std::string_view text);

}  // namespace holvex_desktop::util
