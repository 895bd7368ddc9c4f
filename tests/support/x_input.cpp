#include "support/x_input.hpp"

#include <chrono>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/subprocess.hpp"

namespace holvex::test {

namespace {

using std::chrono::milliseconds;

// Enough for the toolkit to take each event as its own, as a hand's would be.
constexpr milliseconds step_pause{20};

std::string coordinate(int value) {
    return std::to_string(value);
}

}  // namespace

std::string XInput::xdotool(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options = with_env({"DISPLAY=" + display_});
    options.capture_stderr = true;
    const auto run = run_process(argv, {}, options, std::chrono::seconds(10));
    if (run.exit_code != 0) {
        std::string command;
        for (const auto& arg : args) command += " " + arg;
        throw std::runtime_error("xdotool" + command + " failed: " + run.errors);
    }
    return run.output;
}

void XInput::move(ScreenPoint to) const {
    xdotool({"mousemove", coordinate(to.x), coordinate(to.y)});
    std::this_thread::sleep_for(step_pause);
}

void XInput::press(int button) const {
    xdotool({"mousedown", std::to_string(button)});
    std::this_thread::sleep_for(step_pause);
}

void XInput::release(int button) const {
    xdotool({"mouseup", std::to_string(button)});
    std::this_thread::sleep_for(step_pause);
}

void XInput::click(ScreenPoint at, int button) const {
    move(at);
    xdotool({"click", std::to_string(button)});
    std::this_thread::sleep_for(step_pause);
}

void XInput::double_click(ScreenPoint at) const {
    move(at);
    // Well within the toolkit's double-click time (400 ms).
    xdotool({"click", "--repeat", "2", "--delay", "80", "1"});
    std::this_thread::sleep_for(step_pause);
}

void XInput::drag(ScreenPoint from, ScreenPoint to) const {
    move(from);
    press();
    // A few pixels first, past the toolkit's drag threshold, then the way in bounded steps.
    constexpr int steps = 20;
    move({from.x + 4, from.y + 4});
    move({from.x + 12, from.y + 12});
    for (int i = 1; i <= steps; ++i) move({from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps});
    // The drop target answers the last motion before the drop.
    std::this_thread::sleep_for(milliseconds(200));
    move(to);
    std::this_thread::sleep_for(milliseconds(200));
    release();
}

void XInput::key(const std::string& keys) const {
    xdotool({"key", "--clearmodifiers", keys});
    std::this_thread::sleep_for(step_pause);
}

void XInput::type(const std::string& text) const {
    xdotool({"type", "--delay", "20", text});
    std::this_thread::sleep_for(step_pause);
}

ScreenPoint XInput::window_origin(const std::string& title) const {
    // The toolkit gives its helper windows (a drag's icon, its input-only
    // windows) the program's name too: the program's window is the largest.
    std::istringstream found(visible_windows(title));
    std::optional<ScreenPoint> origin;
    long largest = 0;
    for (std::string window; found >> window;) {
        const auto box = contents_of(window);
        if (box && box->width * box->height > largest) {
            largest = box->width * box->height;
            origin = ScreenPoint{box->x, box->y};
        }
    }
    if (!origin) throw std::runtime_error("no visible window " + title);
    return *origin;
}

std::string XInput::focused_window_name() const {
    try {
        auto name = xdotool({"getwindowfocus", "getwindowname"});
        if (name.ends_with('\n')) name.pop_back();
        return name;
    } catch (const std::runtime_error&) {
        return {};  // no window has the keyboard, or it has no name
    }
}

std::string XInput::visible_windows(const std::string& title) const {
    // A window that goes away while xdotool walks the tree fails the search: it is tried again.
    for (int attempt = 1;; ++attempt) {
        try {
            return xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"});
        } catch (const std::runtime_error&) {
            if (attempt == 5) throw;
            std::this_thread::sleep_for(milliseconds(100));
        }
    }
}

std::optional<XInput::Box> XInput::contents_of(const std::string& window) const {
    // xwininfo's absolute corner is that of the window's contents; xdotool's
    // geometry counts the window manager's title bar in.
    const auto info = run_process({"xwininfo", "-id", window}, {}, with_env({"DISPLAY=" + display_}));
    if (info.exit_code != 0) return std::nullopt;  // gone meanwhile
    std::istringstream lines(info.output);
    Box box;
    for (std::string line; std::getline(lines, line);) {
        const auto value = [&] { return std::stol(line.substr(line.find(':') + 1)); };
        if (line.find("Absolute upper-left X:") != std::string::npos) box.x = static_cast<int>(value());
        if (line.find("Absolute upper-left Y:") != std::string::npos) box.y = static_cast<int>(value());
        if (line.find("Width:") != std::string::npos) box.width = value();
        if (line.find("Height:") != std::string::npos) box.height = value();
    }
    return box;
}

}  // namespace holvex::test
