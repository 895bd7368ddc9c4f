#pragma once

// Installing an update: the package is the new executable. It is downloaded
// whole, its signature checked with the build's key, and only then written
// in place of the executable.

#include <cstddef>
#include <filesystem>

#include "core/error.hpp"
#include "core/runtime.hpp"
#include "shell/updater/https_get.hpp"
#include "shell/updater/minisign.hpp"
#include "shell/updater/updater.hpp"

namespace holvex::shell {

// Fetches `manifest.url` (at most `max_package_bytes`, within `timeouts`),
// verifies it against `manifest.signature` with `key`, and replaces
// `executable` through a flushed temporary file in the same folder, keeping
// its mode. On any failure `executable` is left as it was.
core::awaitable<core::Status> install_update(UpdateManifest manifest, minisign::PublicKey key,
                                             std::filesystem::path executable, std::size_t max_package_bytes,
                                             HttpsTimeouts timeouts);

}  // namespace holvex::shell
