#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.hpp"

namespace holvex::platform {

// Replaces a file's contents without a window for loss: the bytes go to a
// temporary file in the same folder, are flushed, and the temporary file is
// renamed over the target. A symbolic link is followed to its target, and the
// target's permissions are kept; a new file is readable by the user alone
// (0600). On failure the target is as it was and the
// error is the system's text. Blocking; run it on the blocking pool.
core::Status replace_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace holvex::platform
