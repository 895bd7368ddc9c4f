#pragma once

// The SSH client configuration every session of the application is opened
// with. Only the key-exchange and host-key lists depend on a setting: their
// legacy SHA-1 tails are offered only when the user enabled unsafe SSH.

#include <boost/asio/awaitable.hpp>

#include "platform/app.hpp"
#include "ssh/client_config.hpp"

namespace holvex_desktop::forward::ssh::config {

// The configuration for the given setting.
holvex::ssh::ClientConfig client_config(bool enable_unsafe_ssh);

// Reads `enableUnsafeSsh` under the settings' read lock, releases it, then
// builds the configuration. Without shared settings the defaults apply.
boost::asio::awaitable<holvex::ssh::ClientConfig> client_config(holvex::platform::App& app);

}  // namespace holvex_desktop::forward::ssh::config
