#include "shell/web_settings.hpp"

namespace holvex::shell {

WebKitSettings* make_web_settings() {
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    return settings;
}

}  // namespace holvex::shell
