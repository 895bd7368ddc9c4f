/*
 * Keeps the state the windows share. A count of open windows is kept under a mutex; when it falls
 * to zero, the application is marked exited and every coroutine waiting in exited is woken. It
 * also holds weak references to the windows and the last update found.
 */
#include "shell/shell_context.hpp"

namespace holvex::shell {

void ShellContext::set_engine(WindowEngine engine) {
    engine_ = engine;
}

void ShellContext::window_opened(const std::shared_ptr<WebWindow>& window) {
    windows_.push_back(window);
    std::lock_guard lock(mutex_);
    ++open_windows_;
}

std::vector<std::shared_ptr<WebWindow>> ShellContext::open_windows() const {
    std::vector<std::shared_ptr<WebWindow>> open;
    for (const auto& weak : windows_)
        if (auto window = weak.lock()) open.push_back(std::move(window));
    return open;
}

void ShellContext::window_closed() {
    std::vector<core::detail::WaiterPtr> waiters;
    {
        std::lock_guard lock(mutex_);
        if (--open_windows_ > 0) return;
        exited_ = true;
        waiters.swap(exit_waiters_);
    }
    // Waiters are woken outside the lock, so a resumed waiter can call back into this object
    // without deadlocking.
    for (auto& waiter : waiters) waiter->wake();
}

core::awaitable<void> ShellContext::exited() {
    auto done = core::detail::suspend(
        [this](core::detail::WaiterPtr waiter) {
            std::unique_lock lock(mutex_);
            if (exited_) {
                // The exit has already happened, so the waiter is woken at once, after the lock is
                // dropped.
                lock.unlock();
                waiter->wake();
            } else {
                exit_waiters_.push_back(std::move(waiter));
            }
        },
        [this](core::detail::WaiterPtr waiter) {
            std::unique_lock lock(mutex_);
            // On abort the waiter is removed from the list first, so window_closed cannot wake it
            // a second time.
            std::erase(exit_waiters_, waiter);
            lock.unlock();
            core::detail::wake_aborted(waiter);
        });
    co_await std::move(done);
}

void ShellContext::remember_update(std::optional<UpdateManifest> manifest) {
    std::lock_guard lock(mutex_);
    last_update_ = std::move(manifest);
}

std::optional<UpdateManifest> ShellContext::last_update() const {
    std::lock_guard lock(mutex_);
    return last_update_;
}

}  // namespace holvex::shell
