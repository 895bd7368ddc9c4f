/*
 * Builds the front end's about reply from the compile-time build constants and the settings file's
 * path, which is converted lossily to UTF-8 so that any path still yields a JSON string.
 */
#include "commands/app_info.hpp"

#include <boost/json/object.hpp>

#include "build_info.hpp"
#include "core/json/decode_error.hpp"

namespace holvex_desktop::commands {

// Nothing is awaited, so the reply is ready on the first resumption.
holvex::core::awaitable<holvex::core::Result<boost::json::value>> get_app_info(
    std::shared_ptr<config::app::AppConfig> config) {
    // The path never changes after start-up: read without the lock.
    co_return boost::json::object{{"version", build_info::version},
                                  {"commit", build_info::commit},
                                  {"platform", build_info::platform},
                                  {"configPath", holvex::core::json::lossy_utf8(config->path.native())},
                                  {"isDebug", build_info::is_debug}};
}

}  // namespace holvex_desktop::commands
