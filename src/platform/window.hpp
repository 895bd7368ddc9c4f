#pragma once

// A window of the window framework, as the application sees it: its label,
// events to its page, and the queries and changes the window state and the
// window commands make. Queries and changes are carried out by the window's
// own thread and awaited; once the window is closed they fail. The desktop
// shell implements all of it; the command runner's and the tests' windows
// implement the first three and keep the defaults, which fail.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/runtime.hpp"

namespace holvex::platform {

struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct LogicalSize {
    double width = 0;
    double height = 0;
    friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

struct Monitor {
    PhysicalPosition position;  // top-left corner
    PhysicalSize size;
    double scale_factor = 1.0;
    PhysicalSize work_area;  // what windows may cover: the monitor without the desktop's panels
    friend bool operator==(const Monitor&, const Monitor&) = default;
};

// One consistent reading of a window's state.
struct WindowGeometry {
    bool visible = false;
    bool maximized = false;
    bool fullscreen = false;
    bool decorated = false;
    PhysicalSize inner_size;          // the client area
    PhysicalPosition outer_position;  // the frame's top-left corner
    std::optional<Monitor> current_monitor;
    friend bool operator==(const WindowGeometry&, const WindowGeometry&) = default;
};

class Window {
public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;
    // Delivers the event `name` with its payload (JSON text) to the window's page.
    virtual core::Status emit(std::string_view name, std::string_view payload_json) = 0;
    // Asks for the input focus (without showing the window); returns once asked.
    virtual core::Status set_focus() = 0;

    virtual core::awaitable<core::Result<WindowGeometry>> geometry();
    // Every monitor of the system.
    virtual core::awaitable<core::Result<std::vector<Monitor>>> monitors();
    virtual core::awaitable<core::Status> show();
    // Closes the window as a close request does (the close-request hook runs
    // first); done once the window is gone.
    virtual core::awaitable<core::Status> close();
    virtual core::awaitable<core::Status> set_outer_position(PhysicalPosition position);
    virtual core::awaitable<core::Status> set_inner_size(LogicalSize size);
    virtual core::awaitable<core::Status> maximize();
    virtual core::awaitable<core::Status> set_fullscreen(bool fullscreen);
    // The shadow of an undecorated window.
    virtual core::awaitable<core::Status> set_shadow(bool shadow);

    // Runs `hook` on the runtime whenever the window is asked to close, by
    // the user or by close(); the window closes once the hook has finished.
    using CloseRequestHook = std::function<core::awaitable<void>(Window&)>;
    virtual void on_close_requested(CloseRequestHook hook);
};

}  // namespace holvex::platform
