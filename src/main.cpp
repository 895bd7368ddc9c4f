#include "main/main.hpp"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    return holvex_desktop::main::runtime_main(std::vector<std::string>(argv, argv + argc));
}
