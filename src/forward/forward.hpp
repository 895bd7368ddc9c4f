#pragma once

// The forward state of the running application and the start of one
// forward item as a task of its own.

#include <client.hpp>
#include "config/project.hpp"
#include "core/channel.hpp"
#include "core/rw_lock.hpp"
#include "core/task.hpp"
#include "forward/status.hpp"
#include "platform/app.hpp"

#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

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

// The shared forward state. The two fields have locks of their own, and no
// operation holds both at once.
struct State {
    holvex::core::RwLock<std::unordered_map<std::string, ForwardStatus>> statuses;
    holvex::core::RwLock<std::vector<ActiveForward>> running;
};

// The ids of the running forwards, in list order.
holvex::core::awaitable<std::vector<std::string>> active_forward_ids(State& state);

using StartResult = std::expected<ActiveForward, ForwardError>;

// Finds the item's connection (of its own kind) in the current project and
// spawns the kind's forward task, held back until the record's start(). Fails
// only with ConnectionNotFound.
holvex::core::awaitable<StartResult> start_forward(std::shared_ptr<holvex::platform::App> app,
                                                   std::shared_ptr<config::project::ActiveProjectRef> project,
                                                   ForwardStatusSender status, client::ForwardNode forward);
holvex::core::awaitable<StartResult> start_ssh_forward(std::shared_ptr<holvex::platform::App> app,
                                                       std::shared_ptr<config::project::ActiveProjectRef> project,
                                                       ForwardStatusSender status, ssh::SshForwardItem item);
holvex::core::awaitable<StartResult> start_kubernetes_forward(
    std::shared_ptr<holvex::platform::App> app, std::shared_ptr<config::project::ActiveProjectRef> project,
    ForwardStatusSender status, kubernetes::KubernetesForwardItem item);

// Spawns `task` on the runtime, held back until the record's start().
ActiveForward spawn_forward(client::ForwardNode forward, holvex::core::awaitable<void> task);

}  // namespace holvex_desktop::forward
