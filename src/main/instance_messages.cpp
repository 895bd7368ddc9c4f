/*
 * Passes links from later processes to the deep-link handler. instance_message_task first awaits
 * the process's single-instance role. It subscribes to the sender of a Server or Standalone role
 * and gives the receiver to handle_instance_messages. A Client role has no sender, so the task
 * ends without handling anything.
 */
#include "main/instance_messages.hpp"

#include <optional>
#include <variant>

#include "core/log.hpp"
#include "plugins/deep_link/deep_link.hpp"

namespace holvex_desktop::main {

using instance::InstanceMessage;
using instance::InstanceRole;

namespace {

constexpr const char* log_target = "holvex_desktop::main";

// Each call makes a fresh receiver on the role's sender. Any role other than Server or Standalone
// gives nullopt.
std::optional<instance::InstanceMessageReceiver> subscribe(InstanceRole& role) {
    if (auto* server = std::get_if<InstanceRole::Server>(&role.value)) return server->sender.subscribe();
    if (auto* standalone = std::get_if<InstanceRole::Standalone>(&role.value)) return standalone->sender.subscribe();
    return std::nullopt;
}

}  // namespace

boost::asio::awaitable<void> instance_message_task(std::shared_ptr<holvex::platform::App> app) {
    auto decided = instance::get_or_init();
    InstanceRole& role = co_await std::move(decided);
    auto receiver = subscribe(role);
    if (!receiver) co_return;
    auto handling = handle_instance_messages(std::move(app), std::move(*receiver));
    co_await std::move(handling);
}

boost::asio::awaitable<void> handle_instance_messages(std::shared_ptr<holvex::platform::App> app,
                                                      instance::InstanceMessageReceiver receiver) {
    for (;;) {
        auto next = receiver.recv();
        auto received = co_await std::move(next);
        if (const auto* lagged = std::get_if<holvex::core::Lagged>(&received)) {
            // What the channel could not hold is gone; later links still count.
            holvex::core::log::warn(log_target, "instance messages were lost while one was handled",
                                    {{"count", lagged->count}});
            continue;
        }
        auto* message = std::get_if<InstanceMessage>(&received);
        // Any result that is neither Lagged nor a message ends the task.
        if (!message) co_return;
        if (auto* link = std::get_if<InstanceMessage::Link>(&message->value)) {
            auto handled = plugins::deep_link::handle(*app, std::move(link->link));
            // The link is awaited before the next recv, so links are handled one at a time in
            // order of arrival. Messages that are not Link fall through and are ignored.
            co_await std::move(handled);
        }
    }
}

}  // namespace holvex_desktop::main
