#pragma once

// A folder that only this user can enter, for files that carry hosts, users
// and links (the log folder) or that other users must not reach (the
// single-instance socket).

#include <filesystem>

#include "core/error.hpp"

namespace holvex::platform {

// Creates `path` with mode 0700 (missing parents with the usual modes). An
// existing folder must be this user's own and not a link; any access of its
// group and others is taken away. Blocking.
core::Status make_private_dir(const std::filesystem::path& path);

}  // namespace holvex::platform
