#pragma once

// One running forward: the item as it was requested and the handle of its task.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/channel.hpp"
#include "core/task.hpp"
#include "model/client.hpp"

namespace holvex_desktop::forward {

// One running forward. It owns its task: discarding the record aborts it.
//
// The task is spawned held back: it does nothing, and so reports nothing,
// until start() is called, which the owner does once the record is in
// `running`. That way an error status can never reach the status pump before
// the record it must remove. A record discarded before start() aborts the
// task without it ever running.
class ActiveForward {
public:
    // What holds a spawned task back: `wake` is dropped to let it go on, and
    // `started` tells it whether to run or to end without running.
    struct Gate {
        std::shared_ptr<std::atomic<bool>> started;
        std::optional<holvex::core::Sender<std::monostate>> wake;
    };

    ActiveForward(client::ForwardNode forward, holvex::core::TaskHandle<> handle, Gate gate = {})
        : forward(std::move(forward)), handle(std::move(handle)), gate_(std::move(gate)) {}

    const std::string& id() const { return forward.id(); }
    // Lets the task run; without effect after the first call.
    void start() {
        if (gate_.started) gate_.started->store(true);
        gate_.wake.reset();
    }

    client::ForwardNode forward;  // exactly as requested when the task was started
    holvex::core::TaskHandle<> handle;

private:
    Gate gate_;
};

}  // namespace holvex_desktop::forward
