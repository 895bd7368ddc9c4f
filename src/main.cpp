#include "main/main.hpp"
#include "shell/assets.hpp"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    holvex::shell::use_assets(holvex::shell::embedded_assets());
    return holvex_desktop::main::runtime_main(std::vector<std::string>(argv, argv + argc));
}
