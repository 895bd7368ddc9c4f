/*
 * Fills the updater's settings from build-time macros. The endpoint keeps its placeholders for
 * endpoint_url to fill, and the executable path comes from the caller.
 */
#include "shell/updater/update_settings.hpp"

namespace holvex::shell {

UpdateSettings build_update_settings(std::filesystem::path executable) {
    UpdateSettings settings;
    settings.endpoint = "https://" HOLVEX_UPDATE_HOST
                        "/api/v1/app/latest?currentversion={{current_version}}&target={{target}}&arch={{arch}}";
    settings.public_key = HOLVEX_UPDATE_PUBKEY;
    settings.current_version = HOLVEX_VERSION;
    settings.target = "linux";
    settings.arch = HOLVEX_ARCH;
    settings.executable = std::move(executable);
    return settings;
}

}  // namespace holvex::shell
