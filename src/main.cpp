#include <string>
#include <vector>

#include "main/main.hpp"

int main(int argc, char** argv) {
    return holvex_desktop::main::runtime_main(std::vector<std::string>(argv, argv + argc));
}
