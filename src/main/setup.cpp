/*
 * Runs once after the windows are built. It fails if "main" is missing or its shadow request
 * fails. URL-protocol registration is best effort. It then spawns detached tasks on the current
 * runtime for a pending link, the instance messages and the forward-status pump. The pump reads
 * the receiver of a channel made here.
 */
#include "main/setup.hpp"

#include "core/log.hpp"
#include "core/task.hpp"
#include "forward/status.hpp"
#include "main/instance_messages.hpp"
#include "main/status_pump.hpp"
#include "main/url_protocol.hpp"
#include "plugins/deep_link/deep_link.hpp"

namespace holvex_desktop::main {

namespace core = holvex::core;
using core::awaitable;
using core::Status;
using holvex::platform::App;

awaitable<void> deep_link_task(std::shared_ptr<App> app, std::string link) {
    auto handling = plugins::deep_link::handle(*app, std::move(link));
    co_await std::move(handling);
}

awaitable<Status> app_setup(std::shared_ptr<App> app, std::optional<std::string> pending_link) {
    auto main = app->get_window("main");
    if (!main) co_return core::fail("main window not found");
    // Awaited before any task starts, so a failed shadow request leaves nothing running.
    auto shadow = main->set_shadow(false);
    HOLVEX_CO_TRY_VOID(co_await std::move(shadow));

    auto registering = register_url_protocol(app_id, url_scheme);
    if (auto registered = co_await std::move(registering); !registered)
        core::log::warn("holvex_desktop", "failed to register deep link handler",
                        {{"err", registered.error().debug()}});

    auto& runtime = *core::Runtime::current();
    // The detached tasks each hold a reference to the App. Nothing awaits them, so their outcome
    // never reaches app_setup's result.
    if (pending_link) core::spawn(runtime, deep_link_task(app, std::move(*pending_link))).detach();
    core::spawn(runtime, instance_message_task(app)).detach();
    auto channel = forward::make_forward_status_channel();
    // A sender registered before stays.
    if (!app->state<forward::ForwardStatusSender>())
        app->manage(std::make_shared<forward::ForwardStatusSender>(std::move(channel.sender)));
    core::spawn(runtime, forward_status_pump(app, std::move(channel.receiver))).detach();
    co_return Status{};
}

}  // namespace holvex_desktop::main
