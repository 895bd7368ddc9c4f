#pragma once

// Registers this executable as the handler of the `holvex` URL scheme for the
// current user: a desktop entry "<id>.desktop" in $XDG_DATA_HOME/applications
// whose Exec line starts the executable (its path quoted) with `link %u` and
// whose Icon is the program's icon, installed as "<id>.png" in the sizes of
// `icon_sizes` under $XDG_DATA_HOME/icons/hicolor; the entry is set as the
// scheme's default in $XDG_CONFIG_HOME/mimeapps.list. All files are
// rewritten at every GUI start, so the last started GUI wins.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/runtime.hpp"

namespace holvex_desktop::main {

inline constexpr std::string_view url_scheme = "holvex";

// 48 pixels is the size every icon theme must have; the others serve panels and large displays.
inline constexpr int icon_sizes[] = {32, 48, 128, 256};

// The desktop entry of `exe` for `scheme`, shown with the theme icon `icon`.
std::string desktop_entry(std::string_view name, std::string_view scheme, const std::filesystem::path& exe,
                          std::string_view icon);

// Where the icon `icon` of `size` pixels goes under the data folder `data_home`.
std::filesystem::path icon_path(const std::filesystem::path& data_home, std::string_view icon, int size);

// `mimeapps` (the text of a mimeapps.list) with `desktop_file` as the default
// handler of `scheme` under [Default Applications]; every other line is kept.
std::string with_default_handler(std::string_view mimeapps, std::string_view scheme, std::string_view desktop_file);

// Writes both files on the blocking pool; the first failure ends it, leaving
// what was written so far.
holvex::core::awaitable<holvex::core::Status> register_url_protocol(std::string_view app_id, std::string_view scheme);

}  // namespace holvex_desktop::main
