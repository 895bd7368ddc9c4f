#pragma once

// The script injected at document start into the top frame of every page of
// ours. It defines the frozen object window.__HOLVEX__ (invoke,
// listen/unlisten, window, dialog, clipboard, shell, updater), posts its
// calls with the window's page key to the native message handler, and turns
// a press on a drag region into a window drag.

#include <string>
#include <string_view>

#include "shell/page_key.hpp"

namespace holvex::shell {

// The name of the script message handler the calls are posted to.
inline constexpr std::string_view message_handler_name = "holvex";

// The page function that receives events: name, then the payload as JSON text.
inline constexpr std::string_view event_function_name = "__HOLVEX_EVENT__";

// The URLs open_url accepts, checked on both sides.
inline constexpr std::string_view allowed_url_pattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

// The script for a window whose page key is `key`.
std::string bridge_script(const PageKey& key);

}  // namespace holvex::shell
