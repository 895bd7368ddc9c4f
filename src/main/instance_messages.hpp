#pragma once

// The task that takes what later processes hand over through the
// single-instance socket and passes their links to the deep-link handler.

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "instance.hpp"
#include "platform/app.hpp"

namespace holvex_desktop::main {

// Started by the GUI's setup step. Ends at once in the client role (links go
// to the other instance); otherwise subscribes to the role's channel and
// handles its messages.
boost::asio::awaitable<void> instance_message_task(std::shared_ptr<holvex::platform::App> app);

// One message at a time: Ping does nothing, Link goes to the deep-link
// handler. Messages lost because more arrived than the channel holds while
// one was handled are skipped with a warning. Ends when the channel closes.
boost::asio::awaitable<void> handle_instance_messages(std::shared_ptr<holvex::platform::App> app,
                                                      instance::InstanceMessageReceiver receiver);

}  // namespace holvex_desktop::main
