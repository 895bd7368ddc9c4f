#pragma once

// A page's command call as it goes from the window framework to the
// application's command handler, and its reply.

#include <boost/json/value.hpp>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/window.hpp"

namespace holvex::shell {

// Success: the command's value; failure: the error value, both JSON.
using CommandReply = std::expected<boost::json::value, boost::json::value>;

struct CommandCall {
    std::string command;
    boost::json::value args;                            // an object keyed by the argument names
    std::shared_ptr<platform::Window> window;           // the calling window; none until the call is routed
    std::move_only_function<void(CommandReply)> reply;  // called once, from any thread
};

// Answers the pages' command calls. Called on the main thread, it must return at once.
using CommandHandler = std::function<void(CommandCall)>;

}  // namespace holvex::shell
