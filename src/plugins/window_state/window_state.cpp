/*
 * Keeps one geometry record per window label in a shared map that is guarded by a lock and
 * registered with the App. load_window_state reads the file into a new map and registers it.
 * attach_window gives each window a record and a refresh at its close request.
 * restore_window_state applies a stored record or captures one from the window. save_window_state
 * refreshes the records from the live windows and writes the file. Every access to the map takes
 * its write lock inside a coroutine, and refresh_record alone decides what a reading changes.
 */
#include "plugins/window_state/window_state.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string_view>

#include "core/runtime.hpp"
#include "plugins/window_state/state_file.hpp"
#include "util.hpp"

namespace holvex_desktop::plugins::window_state {

namespace core = holvex::core;
namespace platform = holvex::platform;
using core::awaitable;
using core::Status;

namespace {

// The comparisons are strict, so a point on a monitor's edge counts as outside. For a monitor at
// (0,0) sized 1920x1080, (1,1) is inside, while (0,10) and (1920,10) are not. The sums are taken
// in 64 bits.
bool strictly_inside(const platform::Monitor& monitor, std::int64_t x, std::int64_t y) {
    const std::int64_t left = monitor.position.x, top = monitor.position.y;
    return left < x && x < left + monitor.size.width && top < y && y < top + monitor.size.height;
}

// Fails when no WindowStateMap has been registered with the App, for example before
// load_window_state has finished.
core::Result<std::shared_ptr<WindowStateMap>> shared_map(platform::App& app) {
    auto map = app.state<WindowStateMap>();
    if (!map) return core::fail("shared object WindowStateMap is not registered");
    return map;
}

// The records of ".state", or an empty map for a file that is missing,
// unreadable or undecodable. Blocking.
WindowStates read_state_file() {
    std::ifstream in(util::state_file_path(), std::ios::binary);
    if (!in) return {};
    const core::CompactBytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // bad() marks a read error part-way through; reaching the end of the file is not one.
    if (in.bad()) return {};
    auto states = decode_window_states(bytes);
    // A decoding error is dropped here and gives an empty map.
    return states ? std::move(*states) : WindowStates{};
}

// The close-request refresh of one window's record; errors are dropped.
awaitable<void> track_window_geometry(std::shared_ptr<WindowStateMap> map, StateFlags flags, platform::Window& window) {
    auto locking = map->states.write();
    auto states = co_await std::move(locking);
    auto it = states->find(window.label());
    // Only labels that already have a record are refreshed. A window that was never attached, or
    // whose label is ignored, is left out.
    if (it == states->end()) co_return;
    auto refreshing = update_window_state(window, it->second, flags);
    (void)co_await std::move(refreshing);
}

}  // namespace

void refresh_record(WindowStateRecord& record, const platform::WindowGeometry& geometry, StateFlags flags) {
    // A maximized reading counts only when the maximized or size flag is set; otherwise it is
    // taken as false. With flags = position only (0x02), a maximized window inside its monitor
    // still has its position stored.
    const bool maximized = (flags & (state_flags::maximized | state_flags::size)) ? geometry.maximized : false;
    if (flags & state_flags::maximized) record.maximized = maximized;
    if (flags & state_flags::fullscreen) record.fullscreen = geometry.fullscreen;
    if (flags & state_flags::decorated) record.decorated = geometry.decorated;
    if (flags & state_flags::visible) record.visible = geometry.visible;
    if (flags & state_flags::size) {
        // The physical inner size is divided by the scale to give a logical size. A 2560x1440
        // window at scale 2.0 is stored as 1280x720; without a current monitor, a scale of 1.0 is
        // used.
        const double scale = geometry.current_monitor ? geometry.current_monitor->scale_factor : 1.0;
        const double width = geometry.inner_size.width / scale, height = geometry.inner_size.height / scale;
        // When either side is zero or negative, the previous size is kept.
        if (!maximized && width > 0 && height > 0) {
            record.width = width;
            record.height = height;
        }
    }
    if (flags & state_flags::position) {
        const auto& [x, y] = geometry.outer_position;
        // Without a current monitor, the stored position is kept.
        if (geometry.current_monitor && !maximized && strictly_inside(*geometry.current_monitor, x, y)) {
            record.x = x;
            record.y = y;
        }
    }
}

std::optional<platform::LogicalSize> restored_size(const WindowStateRecord& record, const platform::Monitor* monitor) {
    // The file can hold any doubles, so a NaN or infinite side counts as no size at all.
    if (!std::isfinite(record.width) || !std::isfinite(record.height)) return std::nullopt;
    platform::LogicalSize size{record.width, record.height};
    if (monitor) {
        // The work area is scaled to logical units first. For a 3840x2100 work area at scale 2, a
        // stored 2000x800 becomes 1920x800.
        size.width = std::min(size.width, monitor->work_area.width / monitor->scale_factor);
        size.height = std::min(size.height, monitor->work_area.height / monitor->scale_factor);
    }
    return size;
}

awaitable<Status> update_window_state(platform::Window& window, WindowStateRecord& record, StateFlags flags) {
    auto reading = window.geometry();
    // When the window cannot be read, the error returns before the record is touched.
    HOLVEX_CO_TRY(auto geometry, co_await std::move(reading));
    refresh_record(record, geometry, flags);
    co_return Status{};
}

awaitable<Status> save_window_state(platform::App& app, StateFlags flags) {
    HOLVEX_CO_TRY(auto map, shared_map(app));
    auto locking = map->states.write();
    auto states = co_await std::move(locking);
    // The lock is held from here until the coroutine ends, through every window read and the file
    // write. Records of windows that no longer exist keep their stored values.
    for (auto& [label, record] : *states) {
        auto window = app.get_window(label);
        if (!window) continue;
        auto refreshing = update_window_state(*window, record, flags);
        // The first error returns before the file is written. Records refreshed before it keep
        // their new values in memory.
        HOLVEX_CO_TRY_VOID(co_await std::move(refreshing));
    }
    const auto path = util::state_file_path();
    auto creating = util::create_parent_dir(path, true);
    HOLVEX_CO_TRY_VOID(co_await std::move(creating));
    // The bytes are encoded while the lock is still held. The blocking task owns its own copy and
    // never touches the map.
    auto writing = core::spawn_blocking([path, bytes = encode_window_states(*states)] {
        return util::replace_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    });
    co_return co_await std::move(writing);
}

awaitable<Status> restore_window_state(platform::App& app, platform::Window& window, StateFlags flags) {
    HOLVEX_CO_TRY(auto map, shared_map(app));
    auto locking = map->states.write();
    auto states = co_await std::move(locking);
    if (auto it = states->find(window.label()); it != states->end()) {
        const auto record = it->second;
        // A default record, such as the one attach_window adds, changes nothing and is not
        // replaced by a reading.
        if (record == WindowStateRecord{}) co_return Status{};
        std::vector<platform::Monitor> monitors;
        // Monitors are listed only when position or size needs them. Otherwise the list stays
        // empty, and the size is not capped.
        if (flags & (state_flags::position | state_flags::size)) {
            auto listing = window.monitors();
            HOLVEX_CO_TRY(monitors, co_await std::move(listing));
        }
        const platform::Monitor* target = monitors.empty() ? nullptr : &monitors.front();
        if (flags & state_flags::position) {
            // The loop does not stop at the first match. Every monitor that strictly contains the
            // point moves the window again and becomes the target, so the last match decides the
            // size cap.
            for (const auto& monitor : monitors) {
                if (!strictly_inside(monitor, record.x, record.y)) continue;
                target = &monitor;
                auto moving = window.set_outer_position({record.x, record.y});
                HOLVEX_CO_TRY_VOID(co_await std::move(moving));
            }
        }
        // The size is computed whatever the flags are, but it is applied only under the size flag.
        if (const auto size = restored_size(record, target); size && (flags & state_flags::size)) {
            auto resizing = window.set_inner_size(*size);
            HOLVEX_CO_TRY_VOID(co_await std::move(resizing));
        }
        // Only a stored true maximizes; a false record leaves the current state as it is.
        // Full-screen, in contrast, is set either way.
        if ((flags & state_flags::maximized) && record.maximized) {
            auto maximizing = window.maximize();
            HOLVEX_CO_TRY_VOID(co_await std::move(maximizing));
        }
        if (flags & state_flags::fullscreen) {
            auto changing = window.set_fullscreen(record.fullscreen);
            HOLVEX_CO_TRY_VOID(co_await std::move(changing));
        }
        co_return Status{};
    }
    // No record was found under the lock, so emplace below always inserts. Visible and decorated
    // are stored as true, not read from the window.
    auto reading = window.geometry();
    HOLVEX_CO_TRY(auto geometry, co_await std::move(reading));
    const double scale = geometry.current_monitor ? geometry.current_monitor->scale_factor : 1.0;
    states->emplace(window.label(),
                    WindowStateRecord{geometry.inner_size.width / scale, geometry.inner_size.height / scale,
                                      geometry.outer_position.x, geometry.outer_position.y, geometry.maximized, true,
                                      true, geometry.fullscreen});
    co_return Status{};
}

awaitable<void> WindowStatePlugin::load_window_state(platform::App& app) const {
    // The file is read on a blocking worker so that the runtime's threads are not held up.
    auto reading = core::spawn_blocking(read_state_file);
    auto states = co_await std::move(reading);
    auto map = std::make_shared<WindowStateMap>();
    // The map is filled only when the blocking task yields a value; otherwise it is registered
    // empty.
    if (states) {
        auto locking = map->states.write();
        *co_await std::move(locking) = std::move(*states);
    }
    // The map is registered only after it is filled, so shared_map cannot find it half-loaded.
    app.manage(std::move(map));
}

awaitable<void> WindowStatePlugin::attach_window(platform::App& app, std::shared_ptr<platform::Window> window) const {
    if (ignored_.contains(window->label())) co_return;
    auto map = app.state<WindowStateMap>();
    // Without a registered map, the window gets neither a record nor a close hook.
    if (!map) co_return;
    {
        auto locking = map->states.write();
        auto states = co_await std::move(locking);
        // try_emplace keeps a record loaded from the file. The lock is released at the end of this
        // block, before the hook is installed.
        states->try_emplace(window->label());
    }
    window->on_close_requested(
        [map, flags = flags_](platform::Window& closing) { return track_window_geometry(map, flags, closing); });
}

awaitable<void> WindowStatePlugin::event_hook(platform::App& app) const {
    // A failed save is ignored at exit.
    auto saving = save_window_state(app, flags_);
    (void)co_await std::move(saving);
}

}  // namespace holvex_desktop::plugins::window_state
