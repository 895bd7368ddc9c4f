#pragma once

// The window-state plugin ("window-state"): remembers the geometry of the
// application's windows between runs. One record per window label lives in
// the shared WindowStateMap; it is loaded from ".state" at set-up, refreshed
// when a window is asked to close, written back by close_window and at the
// application's exit, and applied to "main" by close_splash.
//
// The map's lock is taken by tasks only. The close-request refresh runs as a
// task too (the window framework closes the window once it is done), so the
// window thread never waits for the lock while its holder waits for an answer
// from that thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/error.hpp"
#include "core/runtime.hpp"
#include "core/rw_lock.hpp"
#include "platform/app.hpp"
#include "plugins/window_state/window_state_record.hpp"

namespace holvex_desktop::plugins::window_state {

// What is read from a window or applied to it.
using StateFlags = std::uint32_t;
namespace state_flags {
inline constexpr StateFlags size = 0x01;
inline constexpr StateFlags position = 0x02;
inline constexpr StateFlags maximized = 0x04;
inline constexpr StateFlags visible = 0x08;
inline constexpr StateFlags decorated = 0x10;
inline constexpr StateFlags fullscreen = 0x20;
}  // namespace state_flags

// Size, position, maximized and full-screen: the flags the application uses.
inline constexpr StateFlags app_state_flags = 0x27;

// The shared map. Its lock is only ever taken for writing: a mutual-exclusion lock.
struct WindowStateMap {
    holvex::core::RwLock<WindowStates> states;
};

// Refreshes `record` from one reading of its window, as `flags` select: the
// size only while not maximized and when both sides are positive, the
// position only while not maximized and strictly inside the current monitor.
void refresh_record(WindowStateRecord& record, const holvex::platform::WindowGeometry& geometry, StateFlags flags);

// The inner size to restore from `record` on `monitor`: none when a side is
// not a finite number (the size counts as missing), else the stored size
// with each side at most the monitor's work area. The window's minimum size
// still holds over it.
std::optional<holvex::platform::LogicalSize> restored_size(const WindowStateRecord& record,
                                                           const holvex::platform::Monitor* monitor);

// Reads the window and refreshes `record`; the window framework's error when
// the window cannot be read.
holvex::core::awaitable<holvex::core::Status> update_window_state(holvex::platform::Window& window,
                                                                  WindowStateRecord& record, StateFlags flags);

// Refreshes the records of the windows that exist, then replaces ".state"
// (through a temporary file and a rename). The first window error ends it
// before anything is written.
holvex::core::awaitable<holvex::core::Status> save_window_state(holvex::platform::App& app, StateFlags flags);

// Applies the window's stored record (position on a monitor that strictly
// contains it, inner size fitted to that monitor or else the first one,
// maximized, full-screen); a default record changes nothing. Without a record, stores one read from the window.
holvex::core::awaitable<holvex::core::Status> restore_window_state(holvex::platform::App& app,
                                                                   holvex::platform::Window& window, StateFlags flags);

// The plugin as the GUI entry prepares it.
class WindowStatePlugin {
public:
    WindowStatePlugin(std::unordered_set<std::string> ignored, StateFlags flags)
        : ignored_(std::move(ignored)), flags_(flags) {}

    // Reads ".state" into a new map and registers it; a missing, unreadable
    // or undecodable file gives an empty map. Never fails.
    holvex::core::awaitable<void> load_window_state(holvex::platform::App& app) const;

    // For each created window not ignored: a default record unless one was
    // loaded, and the refresh at its close request.
    holvex::core::awaitable<void> attach_window(holvex::platform::App& app,
                                                std::shared_ptr<holvex::platform::Window> window) const;

    // At the application's exit: saves, dropping any error.
    holvex::core::awaitable<void> event_hook(holvex::platform::App& app) const;

private:
    std::unordered_set<std::string> ignored_;
    StateFlags flags_;
};

}  // namespace holvex_desktop::plugins::window_state
