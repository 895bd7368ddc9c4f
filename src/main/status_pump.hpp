#pragma once

// The single consumer of the forward-status channel: stores each status a
// forward task reports, drops the records of failed forwards, and emits the
// status event.

#include <memory>

#include "core/runtime.hpp"
#include "forward/status.hpp"
#include "platform/app.hpp"

namespace holvex_desktop::main {

// Runs until the channel is closed and empty.
holvex::core::awaitable<void> forward_status_pump(std::shared_ptr<holvex::platform::App> app,
                                                  forward::ForwardStatusReceiver receiver);

}  // namespace holvex_desktop::main
