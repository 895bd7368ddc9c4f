/*
 * Returns a fixed greeting around the caller's name as a JSON string.
 */
#include "commands/greet.hpp"

namespace holvex_desktop::commands {

holvex::core::awaitable<holvex::core::Result<boost::json::value>> greet(std::string name) {
    co_return boost::json::value("Hello, " + name + "! You've been greeted from the native side of Holvex!");
}

}  // namespace holvex_desktop::commands
