#pragma once

// How an exceeded time limit reads in an error message.

#include <chrono>
#include <string>

namespace holvex::core {

// "timed out after 30 s", or "timed out after 250 ms" for a limit that is not whole seconds.
std::string timed_out_after(std::chrono::milliseconds limit);

}  // namespace holvex::core
