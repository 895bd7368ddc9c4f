/*
 * Consumes forward status updates one at a time. Each update is stored in the App's forward State,
 * then the status event is emitted, so the event always follows the stored state. With no State
 * registered, the pump logs an error and returns at once without reading the channel.
 */
#include "main/status_pump.hpp"

#include "core/debug_format.hpp"
#include "core/log.hpp"
#include "forward/events.hpp"
#include "forward/forward.hpp"

namespace holvex_desktop::main {

namespace core = holvex::core;
using core::awaitable;

awaitable<void> forward_status_pump(std::shared_ptr<holvex::platform::App> app,
                                    forward::ForwardStatusReceiver receiver) {
    auto state = app->state<forward::State>();
    if (!state) {
        core::log::error("holvex_desktop", "the forward state is not registered");
        co_return;
    }
    for (;;) {
        auto next = receiver.recv();
        auto update = co_await std::move(next);
        // An empty update ends the pump.
        if (!update) co_return;
        if (const auto* error = std::get_if<forward::ForwardError>(&update->status)) {
            core::log::error("holvex_desktop", "forward error",
                             {{"id", core::debug_quote(update->id)}, {"error", error->debug()}});
            // A failed forward's running record is dropped before its error status is stored.
            auto dropped = state->drop_running(update->id);
            co_await std::move(dropped);
        }
        auto stored = state->record_status(std::move(update->id), std::move(update->status));
        co_await std::move(stored);
        auto emitted = events::emit_forwards_status(*app);
        (void)co_await std::move(emitted);
    }
}

}  // namespace holvex_desktop::main
