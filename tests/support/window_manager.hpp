#pragma once

// A window manager (Debian's openbox) on a test's X display, so that moving,
// maximising and double clicks go through the window manager as on a desktop.
// It ends with the object.

#include <optional>
#include <string>

#include "support/subprocess.hpp"

namespace holvex::test {

class WindowManager {
public:
    // Waits until openbox manages the display; throws std::runtime_error when it does not.
    explicit WindowManager(const std::string& display);

private:
    std::optional<Subprocess> openbox_;
};

}  // namespace holvex::test
