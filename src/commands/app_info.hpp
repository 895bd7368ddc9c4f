#pragma once

// get_app_info: what the front end shows about the build and where the
// settings live.

#include <boost/json/value.hpp>
#include <memory>

#include "config/app.hpp"
#include "core/error.hpp"
#include "core/runtime.hpp"

namespace holvex_desktop::commands {

// {"version", "commit", "platform", "configPath", "isDebug"}; never fails.
holvex::core::awaitable<holvex::core::Result<boost::json::value>> get_app_info(
    std::shared_ptr<config::app::AppConfig> config);

}  // namespace holvex_desktop::commands
