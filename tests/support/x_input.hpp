#pragma once

// What a person does with the pointer and the keyboard, sent through the X
// server of a test's display (Debian's xdotool), so that it reaches a window
// as real input does: through GTK and the window manager, not by script.
// Positions are in screen pixels.

#include <optional>
#include <string>
#include <vector>

namespace holvex::test {

struct ScreenPoint {
    int x = 0;
    int y = 0;
};

class XInput {
public:
    explicit XInput(std::string display) : display_(std::move(display)) {}

    void move(ScreenPoint to) const;
    void press(int button = 1) const;
    void release(int button = 1) const;
    void click(ScreenPoint at, int button = 1) const;
    void double_click(ScreenPoint at) const;
    // With the left button held: from `from` to `to` in small steps, as a hand moves, then released.
    void drag(ScreenPoint from, ScreenPoint to) const;
    // A key or combination in xdotool's names, e.g. "ctrl+a" or "Return".
    void key(const std::string& keys) const;
    void type(const std::string& text) const;

    // The top-left corner on screen of the contents of the visible window
    // whose title is `title`; throws std::runtime_error when there is none.
    ScreenPoint window_origin(const std::string& title) const;

    // The title of the window that has the keyboard ("" when there is none).
    std::string focused_window_name() const;

private:
    struct Box {
        int x = 0, y = 0;
        long width = 0, height = 0;
    };
    // Where a window's contents are on the screen, and their size; nothing when it has gone.
    std::optional<Box> contents_of(const std::string& window) const;
    // The ids of the visible windows titled `title`, one a line.
    std::string visible_windows(const std::string& title) const;
    // Runs xdotool with `args`; its output. Throws std::runtime_error when it fails.
    std::string xdotool(const std::vector<std::string>& args) const;

    std::string display_;
};

}  // namespace holvex::test
