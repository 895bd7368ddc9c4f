#pragma once

// What the updater is configured with: where it asks, the key that update
// packages must be signed with, and what it replaces.

#include <cstddef>
#include <filesystem>
#include <string>

#include "shell/updater/https_get.hpp"

namespace holvex::shell {

struct UpdateSettings {
    // An https URL with the placeholders {{current_version}}, {{target}} and {{arch}}.
    std::string endpoint;
    // A minisign public key file's text, as base64.
    std::string public_key;
    std::string current_version;  // three numbers, "1.2.3"
    std::string target;           // the platform, "linux"
    std::string arch;             // the processor architecture, such as "x86_64"
    // The file an installed update replaces: the program's executable.
    std::filesystem::path executable;
    std::size_t max_manifest_bytes = std::size_t{1} << 20;
    std::size_t max_package_bytes = std::size_t{256} << 20;
    HttpsTimeouts manifest_timeouts;
    // A whole package takes a while on a slow line; a stalled one fails soon all the same.
    HttpsTimeouts package_timeouts{.overall = std::chrono::minutes(30)};
};

// This build's settings: its update host and key (CMake cache variables
// HOLVEX_UPDATE_HOST and HOLVEX_UPDATE_PUBKEY), version and architecture.
UpdateSettings build_update_settings(std::filesystem::path executable);

}  // namespace holvex::shell
