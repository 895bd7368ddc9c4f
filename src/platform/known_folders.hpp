#pragma once

#include <filesystem>

#include "core/error.hpp"

namespace holvex::platform {

// The base of the user's roaming application data ($XDG_CONFIG_HOME, else
// ~/.config).
core::Result<std::filesystem::path> roaming_base();

// The base of the user's local application data ($XDG_DATA_HOME, else
// ~/.local/share).
core::Result<std::filesystem::path> local_base();

}  // namespace holvex::platform
