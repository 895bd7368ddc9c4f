#pragma once

// What ".state" keeps of one window, per window label.

#include <cstdint>
#include <string>
#include <unordered_map>

namespace holvex_desktop::plugins::window_state {

struct WindowStateRecord {
    double width = 0.0;  // logical inner size
    double height = 0.0;
    std::int32_t x = 0;  // physical outer position
    std::int32_t y = 0;
    bool maximized = false;
    bool visible = true;
    bool decorated = true;
    bool fullscreen = false;
    friend bool operator==(const WindowStateRecord&, const WindowStateRecord&) = default;
};

using WindowStates = std::unordered_map<std::string, WindowStateRecord>;

}  // namespace holvex_desktop::plugins::window_state
