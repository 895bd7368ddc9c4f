/*
 * Keeps the arguments in one function-local static vector, made on first use; storing replaces it
 * whole, reading returns a reference to it.
 */
#include "main/arguments.hpp"

namespace holvex_desktop::main {

namespace {

std::vector<std::string>& stored() {
    static std::vector<std::string> arguments;
    return arguments;
}

}  // namespace

void remember_arguments(std::vector<std::string> arguments) {
    stored() = std::move(arguments);
}

const std::vector<std::string>& process_arguments() {
    return stored();
}

}  // namespace holvex_desktop::main
