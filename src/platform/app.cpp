/*
 * Keeps the open windows in a vector that the same mutex guards as the shared objects; each method
 * holds the lock only for its own step.
 */
#include "platform/app.hpp"

#include <algorithm>

namespace holvex::platform {

void App::add_window(std::shared_ptr<Window> window) {
    std::lock_guard lock(mutex_);
    // Duplicate labels are not checked for, so two windows may share one.
    windows_.push_back(std::move(window));
}

void App::remove_window(std::string_view label) {
    std::lock_guard lock(mutex_);
    // Every window with this label is removed, not only the first; an unknown label leaves the
    // list unchanged.
    std::erase_if(windows_, [&](const auto& w) { return w->label() == label; });
}

std::shared_ptr<Window> App::get_window(std::string_view label) const {
    std::lock_guard lock(mutex_);
    // When labels repeat, the window added first is the one returned.
    auto it = std::find_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w->label() == label; });
    return it == windows_.end() ? nullptr : *it;
}

std::vector<std::shared_ptr<Window>> App::windows() const {
    std::lock_guard lock(mutex_);
    return windows_;
}

core::Status App::emit_all(std::string_view name, std::string_view payload_json) const {
    // A snapshot, so that a window's emit never runs under the registry lock.
    for (const auto& window : windows()) {
        HOLVEX_TRY_VOID(window->emit(name, payload_json));
    }
    return {};
}

}  // namespace holvex::platform
