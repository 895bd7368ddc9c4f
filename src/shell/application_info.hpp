#pragma once

// What the window framework knows of the program it shows.

#include <string>

namespace holvex::shell {

struct ApplicationInfo {
    std::string id;       // dev.holvex.app: the windows' program class
    std::string name;     // the product name
    std::string version;  // three dot-separated numbers
};

}  // namespace holvex::shell
