#pragma once

// What the project commands need of forwarding: a project change stops every
// running forward. Forwarding implements it and the dispatcher wires it, so
// that settings and projects know nothing of forwarding.

#include "core/runtime.hpp"

namespace holvex_desktop::config {

class RunningForwards {
public:
    virtual ~RunningForwards() = default;
    // Aborts every running forward, then forgets every status.
    virtual holvex::core::awaitable<void> stop_all() = 0;
};

}  // namespace holvex_desktop::config
