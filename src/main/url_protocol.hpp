#pragma once

// Registers this executable as the handler of the `holvex` URL scheme for the
// current user: a desktop entry "<id>.desktop" in $XDG_DATA_HOME/applications
// whose Exec line starts the executable (its path quoted) with `link %u`, set
// as the scheme's default in $XDG_CONFIG_HOME/mimeapps.list. Both files are
// rewritten at every GUI start, so the last started GUI wins.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/runtime.hpp"

namespace holvex_desktop::main {

inline constexpr std::string_view url_scheme = "holvex";

// The desktop entry of `exe` for `scheme`.
std::string desktop_entry(std::string_view name, std::string_view scheme, const std::filesystem::path& exe);

// `mimeapps` (the text of a mimeapps.list) with `desktop_file` as the default
// handler of `scheme` under [Default Applications]; every other line is kept.
std::string with_default_handler(std::string_view mimeapps, std::string_view scheme, std::string_view desktop_file);

// Writes both files on the blocking pool; the first failure ends it, leaving
// what was written so far.
holvex::core::awaitable<holvex::core::Status> register_url_protocol(std::string_view app_id,
                                                                    std::string_view scheme);

}  // namespace holvex_desktop::main
