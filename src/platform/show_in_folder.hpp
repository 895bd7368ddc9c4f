#pragma once

#include <filesystem>

#include "core/error.hpp"

namespace holvex::platform {

// Shows the file `path` selected in the desktop's file manager: the
// freedesktop interface org.freedesktop.FileManager1 on the session bus is
// asked with the file's URI; when no file manager answers there, xdg-open is
// started on the folder that holds the file (as an argument, never through
// a shell). Whether the file exists is the file manager's business. Fails
// with the system's text when nothing could be started. Blocking; run it on
// the blocking pool.
core::Status show_in_folder(const std::filesystem::path& path);

}  // namespace holvex::platform
