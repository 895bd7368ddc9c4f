#pragma once

// How a window of the application is made. Every window is created hidden,
// takes the input focus when shown, receives no file drops on its page and
// follows the system's theme; maximize, minimize and close are allowed.

#include <optional>
#include <string>
#include <utility>

namespace holvex::shell {

struct WindowConfig {
    std::string label;
    std::string page;  // path of an embedded asset, "/index.html"
    std::string title;
    int width = 0;  // inner size, logical pixels
    int height = 0;
    std::optional<std::pair<int, int>> min_size;  // inner, logical pixels
    bool centred = false;                         // else where the system puts it
    bool resizable = true;
    bool decorated = true;     // native frame and title bar
    bool transparent = false;  // the page's transparent parts show what lies behind
    bool in_taskbar = true;
};

}  // namespace holvex::shell
