#pragma once

// The console the program was started from: its size, and raw input mode for
// an interactive session (keystrokes one by one, no echo, Ctrl+C as a byte).

#include <termios.h>

#include <optional>

#include "core/error.hpp"
#include "platform/pseudo_terminal.hpp"

namespace holvex::platform {

core::Result<TerminalSize> console_size(int fd);

// Puts the terminal on `fd` into raw mode; the destructor restores the mode it found.
class RawMode {
public:
    static core::Result<RawMode> enter(int fd);
    RawMode(RawMode&& other) noexcept : fd_(other.fd_), saved_(std::exchange(other.saved_, std::nullopt)) {}
    RawMode& operator=(RawMode&&) = delete;
    ~RawMode();

private:
    RawMode(int fd, termios saved) : fd_(fd), saved_(saved) {}

    int fd_;
    std::optional<termios> saved_;
};

}  // namespace holvex::platform
