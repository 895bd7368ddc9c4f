#pragma once

// The forward state of the running application and the task of one running
// forward, held back until its record is in place.

#include <memory>

#include "core/task.hpp"
#include "forward/active_forward.hpp"
#include "forward/state.hpp"
#include "forward/status.hpp"
#include "model/client.hpp"

namespace holvex_desktop::forward {

// Spawns `task` on the runtime, held back until the record's start().
ActiveForward spawn_forward(client::ForwardNode forward, holvex::core::awaitable<void> task);

}  // namespace holvex_desktop::forward
