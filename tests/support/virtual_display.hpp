#pragma once

// An X server of the test's own (Xvfb, 1280 by 1024, 24 bits) on a free
// display number, stopped with the object.

#include <optional>
#include <string>

#include "support/subprocess.hpp"

namespace holvex::test {

class VirtualDisplay {
public:
    // Throws std::runtime_error when no server could be started.
    VirtualDisplay();

    // ":N", for DISPLAY.
    const std::string& name() const { return name_; }

private:
    std::string name_;
    std::optional<Subprocess> server_;
};

}  // namespace holvex::test
