#pragma once

// The one handler of the front end's command calls: finds the command by its
// exact name and runs it as a task of its own, so that no call waits for
// another. Every call gets exactly one reply.

#include <boost/json/value.hpp>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/app.hpp"
#include "shell/command_call.hpp"

namespace holvex_desktop::main {

// Returns at once. An unknown name is answered here ("command {} not found");
// a known one on the runtime's workers, once the command has run.
void invoke_dispatch(std::shared_ptr<holvex::platform::App> app, holvex::shell::CommandCall call);

// Whether `name` is in the command table.
bool has_command(std::string_view name);

}  // namespace holvex_desktop::main
