#pragma once

// Follows the size of a console: reads it once a second and publishes it
// when it differs from the last size published.

#include "core/channel.hpp"
#include "core/runtime.hpp"
#include "platform/pseudo_terminal.hpp"

namespace holvex::platform {

inline constexpr std::chrono::seconds console_size_poll_interval{1};

// Publishes the size of the terminal on `fd` whenever it differs from the
// last one published, starting from `initial` (which is not published).
// Ends when the receiver is gone. A failed read is skipped.
core::awaitable<void> watch_console_size(int fd, TerminalSize initial, core::Sender<TerminalSize> sizes);

}  // namespace holvex::platform
