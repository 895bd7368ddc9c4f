#include "forward/forward.hpp"

#include "core/runtime.hpp"

namespace holvex_desktop::forward {

namespace core = holvex::core;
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

}  // namespace

ActiveForward spawn_forward(client::ForwardNode forward, awaitable<void> task) {
    auto wake = core::make_channel<std::monostate>(1);
    auto started = std::make_shared<std::atomic<bool>>(false);
    auto handle = core::spawn(*core::Runtime::current(), held_back(started, std::move(wake.receiver), std::move(task)));
    return ActiveForward(std::move(forward), std::move(handle), {std::move(started), std::move(wake.sender)});
}

}  // namespace holvex_desktop::forward
