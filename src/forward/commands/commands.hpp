#pragma once

// The front end's forward commands: making the set of running forwards equal
// to a requested list, listing them, and trying a connection for real.

#include <boost/json/value.hpp>
#include <memory>
#include <string>
#include <vector>

#include "config/project.hpp"
#include "core/error.hpp"
#include "forward/forward.hpp"
#include "model/client.hpp"
#include "platform/app.hpp"

namespace holvex_desktop::forward::commands {

// Prunes the statuses of ids not requested, keeps the running forwards that
// are requested again (with their old definition) and aborts the others,
// starts the rest (at most 10 preparations at a time, recorded in the order
// they complete), emits the status event once, and returns the running ids.
// The reply is the array of running ids.
holvex::core::awaitable<holvex::core::Result<boost::json::value>> start_forwards(
    std::shared_ptr<holvex::platform::App> app, std::shared_ptr<State> state,
    std::shared_ptr<config::project::ActiveProjectRef> project, std::shared_ptr<ForwardStatusSender> forward_status_tx,
    std::vector<client::ForwardNode> forwards);

holvex::core::awaitable<holvex::core::Result<boost::json::value>> get_active_forwards(std::shared_ptr<State> state);

// Opens the connection once (every SSH hop, or a namespace listing of the
// cluster) and closes it again.
holvex::core::awaitable<holvex::core::Status> validate_connection(std::shared_ptr<holvex::platform::App> app,
                                                                  client::Connection connection);

}  // namespace holvex_desktop::forward::commands
