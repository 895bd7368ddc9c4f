/*
 * Formats a time limit for error messages: whole seconds when exact, otherwise milliseconds.
 */
#include "core/time_limit.hpp"

#include <fmt/format.h>

namespace holvex::core {

std::string timed_out_after(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0) return fmt::format("timed out after {} s", limit.count() / 1000);
    return fmt::format("timed out after {} ms", limit.count());
}

}  // namespace holvex::core
