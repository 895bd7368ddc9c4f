#pragma once

// greet: a greeting from the native side, which the front end never calls.

#include <boost/json/value.hpp>
#include <string>

#include "core/error.hpp"
#include "core/runtime.hpp"

namespace holvex_desktop::commands {

holvex::core::awaitable<holvex::core::Result<boost::json::value>> greet(std::string name);

}  // namespace holvex_desktop::commands
