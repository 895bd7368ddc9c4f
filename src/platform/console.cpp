/*
 * Reads a terminal's size through TIOCGWINSZ and switches the terminal into raw mode, keeping the
 * mode it found so that RawMode's destructor can put it back.
 */
#include "platform/console.hpp"

#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

namespace holvex::platform {

core::Result<TerminalSize> console_size(int fd) {
    winsize ws{};
    if (::ioctl(fd, TIOCGWINSZ, &ws) < 0) return core::fail(std::strerror(errno));
    return TerminalSize{ws.ws_row, ws.ws_col};
}

core::Result<RawMode> RawMode::enter(int fd) {
    termios saved{};
    if (::tcgetattr(fd, &saved) < 0) return core::fail(std::strerror(errno));
    termios raw = saved;
    raw.c_iflag |= IGNPAR;
    raw.c_iflag &= ~(ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXANY | IXOFF);
    raw.c_lflag &= ~(ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHONL | IEXTEN);
    raw.c_oflag &= ~OPOST;
    // VMIN 1 with VTIME 0: a read blocks until at least one byte has come, then returns what is
    // there.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSADRAIN, &raw) < 0) return core::fail(std::strerror(errno));
    return RawMode(fd, saved);
}

RawMode::~RawMode() {
    if (saved_) ::tcsetattr(fd_, TCSADRAIN, &*saved_);
}

}  // namespace holvex::platform
