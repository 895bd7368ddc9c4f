#include "forward/forward.hpp"

#include "core/runtime.hpp"
#include "forward/kubernetes/forward_task.hpp"
#include "forward/ssh/forward_task.hpp"

namespace holvex_desktop::forward {

namespace core = holvex::core;
using config::project::ActiveProjectRef;
using core::awaitable;

namespace {

// Waits until the gate's sender is dropped, then runs the forward if it was
// started (and ends at once if its record was discarded instead).
awaitable<void> held_back(std::shared_ptr<std::atomic<bool>> started, core::Receiver<std::monostate> wake,
                          awaitable<void> task) {
    auto woken = wake.recv();
    co_await std::move(woken);
    if (!started->load()) co_return;
    co_await std::move(task);
}

// The first connection of kind C with `id`, copied under the project's read lock.
template <class C>
awaitable<std::optional<C>> find_connection(std::shared_ptr<ActiveProjectRef> ref, std::string id) {
    auto project = ref->get();
    auto inner = co_await project->inner.read();
    for (const auto& connection : inner->connections) {
        const auto* found = std::get_if<C>(&connection);
        if (found && found->id == id) co_return *found;
    }
    co_return std::nullopt;
}

}  // namespace

ActiveForward spawn_forward(client::ForwardNode forward, awaitable<void> task) {
    auto wake = core::make_channel<std::monostate>(1);
    auto started = std::make_shared<std::atomic<bool>>(false);
    auto handle = core::spawn(*core::Runtime::current(), held_back(started, std::move(wake.receiver), std::move(task)));
    return ActiveForward(std::move(forward), std::move(handle), {std::move(started), std::move(wake.sender)});
}

awaitable<StartResult> start_forward(std::shared_ptr<holvex::platform::App> app,
                                     std::shared_ptr<ActiveProjectRef> project, ForwardStatusSender status,
                                     client::ForwardNode forward) {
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
    if (!connection) co_return std::unexpected(ForwardError::connection_not_found(item.connection_id));
    // The task gets copies: it never touches the project again.
    auto task = ssh::connection::forward_accept_loop(std::move(app), item, std::move(*connection), std::move(status));
    co_return spawn_forward(client::ForwardNode(std::move(item)), std::move(task));
}

awaitable<StartResult> start_kubernetes_forward(std::shared_ptr<holvex::platform::App>,
                                                std::shared_ptr<ActiveProjectRef> project,
                                                ForwardStatusSender status, kubernetes::KubernetesForwardItem item) {
    auto lookup = find_connection<kubernetes::KubernetesConnection>(std::move(project), item.connection_id);
    auto connection = co_await std::move(lookup);
    if (!connection) co_return std::unexpected(ForwardError::connection_not_found(item.connection_id));
    auto task = kubernetes::connection::forward_accept_loop(item, std::move(*connection), std::move(status));
    co_return spawn_forward(client::ForwardNode(std::move(item)), std::move(task));
}

}  // namespace holvex_desktop::forward
