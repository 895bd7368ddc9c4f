/*
 * Builds web-view settings with hardware acceleration turned off. Sets the environment variable
 * that skips the engine's GPU buffer setup, without overwriting an existing value.
 */
#include "shell/web_settings.hpp"

#include <cstdlib>

namespace holvex::shell {

WebKitSettings* make_web_settings() {
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    return settings;
}

void skip_gpu_buffer_setup() {
    ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

}  // namespace holvex::shell
