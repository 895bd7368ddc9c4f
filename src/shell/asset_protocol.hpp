#pragma once

// The URI scheme of the web context that serves the embedded assets. It is
// registered secure (pages served by it are a secure context) and
// CORS-enabled; an unknown path answers 404. Our scheme is not "holvex",
// which is the scheme of deep links.

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace holvex::shell {

inline constexpr std::string_view asset_scheme = "holvex-app";

// The URL of an embedded asset, for a path such as "/index.html".
std::string asset_url(std::string_view path);

void register_asset_protocol(WebKitWebContext* context);

}  // namespace holvex::shell
