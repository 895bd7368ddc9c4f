#pragma once

// The start of one forward item as a task of its own, of its kind.

#include <expected>
#include <memory>

#include "config/project.hpp"
#include "core/task.hpp"
#include "forward/forward.hpp"
#include "model/client.hpp"
#include "platform/app.hpp"

namespace holvex_desktop::forward {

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

}  // namespace holvex_desktop::forward
