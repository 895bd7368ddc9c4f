/*
 * Turns one requested forward item into a running record. The item's connection is looked up by id
 * in the active project, and the kind's accept loop is built from copies. spawn_forward then wraps
 * that loop in an ActiveForward. start_forward only dispatches on the item kind. Both kind
 * functions fail only when the id has no connection of that kind, and then no task is created.
 */
#include "forward/commands/start_forward.hpp"

#include <optional>

#include "forward/kubernetes/forward_task.hpp"
#include "forward/ssh/forward_task.hpp"

namespace holvex_desktop::forward {

using config::project::ActiveProjectRef;
using holvex::core::awaitable;

namespace {

// The first connection of kind C with `id`, copied under the project's read lock.
template <class C>
awaitable<std::optional<C>> find_connection(std::shared_ptr<ActiveProjectRef> ref, std::string id) {
    // The project is fetched from the reference on each lookup; the read guard is held until the
    // coroutine returns.
    auto project = ref->get();
    auto inner = co_await project->inner.read();
    for (const auto& connection : inner->connections) {
        // Connections of the other kind never match, even with the same id.
        const auto* found = std::get_if<C>(&connection);
        // The match is copied out, so the result outlives the read lock.
        if (found && found->id == id) co_return *found;
    }
    co_return std::nullopt;
}

}  // namespace

awaitable<StartResult> start_forward(std::shared_ptr<holvex::platform::App> app,
                                     std::shared_ptr<ActiveProjectRef> project, ForwardStatusSender status,
                                     client::ForwardNode forward) {
    // Anything that is not an SSH item is taken as a Kubernetes item.
    if (auto* item = std::get_if<ssh::SshForwardItem>(&forward)) {
        auto started = start_ssh_forward(std::move(app), std::move(project), std::move(status), std::move(*item));
        co_return co_await std::move(started);
    }
    auto started = start_kubernetes_forward(std::move(app), std::move(project), std::move(status),
                                            std::get<kubernetes::KubernetesForwardItem>(std::move(forward)));
    co_return co_await std::move(started);
}

awaitable<StartResult> start_ssh_forward(std::shared_ptr<holvex::platform::App> app,
                                         std::shared_ptr<ActiveProjectRef> project, ForwardStatusSender status,
                                         ssh::SshForwardItem item) {
    auto lookup = find_connection<ssh::SshConnection>(std::move(project), item.connection_id);
    auto connection = co_await std::move(lookup);
    // An id with no SSH connection fails here, before any task exists.
    if (!connection) co_return std::unexpected(ForwardError::connection_not_found(item.connection_id));
    // The task gets copies: it never touches the project again.
    auto task = ssh::connection::forward_accept_loop(std::move(app), item, std::move(*connection), std::move(status));
    co_return spawn_forward(client::ForwardNode(std::move(item)), std::move(task));
}

awaitable<StartResult> start_kubernetes_forward(std::shared_ptr<holvex::platform::App>,
                                                std::shared_ptr<ActiveProjectRef> project, ForwardStatusSender status,
                                                kubernetes::KubernetesForwardItem item) {
    auto lookup = find_connection<kubernetes::KubernetesConnection>(std::move(project), item.connection_id);
    auto connection = co_await std::move(lookup);
    if (!connection) co_return std::unexpected(ForwardError::connection_not_found(item.connection_id));
    // Unlike the SSH loop, the Kubernetes loop is not given the app.
    auto task = kubernetes::connection::forward_accept_loop(item, std::move(*connection), std::move(status));
    co_return spawn_forward(client::ForwardNode(std::move(item)), std::move(task));
}

}  // namespace holvex_desktop::forward
