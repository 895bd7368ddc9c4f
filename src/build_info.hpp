#pragma once

// Facts about this build, fixed when the program is built.

#include <string_view>

namespace holvex_desktop::build_info {

inline constexpr std::string_view version = HOLVEX_VERSION;
// The first 7 characters of the source revision, or "unknown" for a build
// outside a git checkout.
extern const std::string_view commit;
// The operating system the program is built for.
inline constexpr std::string_view platform = "Linux";
inline constexpr bool is_debug = HOLVEX_DEBUG_BUILD;

}  // namespace holvex_desktop::build_info
