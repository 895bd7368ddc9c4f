#pragma once

// Asking the update endpoint whether a newer version exists.

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/runtime.hpp"
#include "shell/updater/update_settings.hpp"
#include "shell/updater/updater.hpp"

namespace holvex::shell {

// The endpoint of `settings` with its placeholders filled.
std::string endpoint_url(const UpdateSettings& settings);

// 204: no update. 200: the JSON manifest (`version`, `url`, `signature`,
// optional `notes` and `pub_date`), an update only when its version is newer
// than the running one, compared as three numbers. Anything else is an error.
core::awaitable<core::Result<std::optional<UpdateManifest>>> check_for_update(UpdateSettings settings);

}  // namespace holvex::shell
