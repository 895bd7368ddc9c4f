/*
 * Installs the embedded assets first, then hands every argument to the runtime's main and returns
 * its code.
 */
#include "main/main.hpp"

#include <string>
#include <vector>

#include "shell/assets.hpp"

int main(int argc, char** argv) {
    holvex::shell::use_assets(holvex::shell::embedded_assets());
    return holvex_desktop::main::runtime_main(std::vector<std::string>(argv, argv + argc));
}
