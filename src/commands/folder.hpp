#pragma once

// show_in_folder: the desktop's file manager shows a file selected.

#include <filesystem>

#include "core/error.hpp"
#include "core/runtime.hpp"

namespace holvex_desktop::commands {

// Succeeds once the file manager has been asked (or xdg-open started);
// fails with the system's text when nothing could be started. Whether
// `path` exists is not checked.
holvex::core::awaitable<holvex::core::Status> show_in_folder(std::filesystem::path path);

}  // namespace holvex_desktop::commands
