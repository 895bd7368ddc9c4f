#pragma once

// The one handler of the front end's command calls: finds the command by its
// exact name and runs it as a task of its own, so that no call waits for
// another. Every call gets exactly one reply.

#include "platform/app.hpp"

#include <boost/json/value.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace holvex_desktop::main {

// Success: the command's value as JSON; failure: the error as JSON (a string).
using CommandReply = std::expected<boost::json::value, boost::json::value>;

struct InvokeCall {
    std::string command;
    boost::json::value args;  // an object keyed by the argument names
    std::shared_ptr<holvex::platform::Window> window;
    std::move_only_function<void(CommandReply)> reply;
};

// Returns at once. An unknown name is answered here ("command {} not found");
// a known one on the runtime's workers, once the command has run.
void invoke_dispatch(std::shared_ptr<holvex::platform::App> app, InvokeCall call);

// Whether `name` is in the command table.
bool has_command(std::string_view name);

}  // namespace holvex_desktop::main
