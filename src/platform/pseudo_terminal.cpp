/*
 * Wraps a pseudo-terminal pair and the child that runs on it. open makes the pair with its first
 * size. spawn starts one program with the child side as all three of its standard streams, then
 * drops our copy of that side. output_reader and input_writer hand out independent duplicates of
 * the parent side for the caller's reading and writing. write_all and read_some are the blocking
 * loops used on those descriptors, and ChildProcess waits for or reaps the child by its pid.
 */
#include "platform/pseudo_terminal.hpp"

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/process.hpp"

namespace holvex::platform {

namespace {

core::Error os_error(int err) {
    return core::Error(std::strerror(err));
}

core::Result<FileDescriptor> duplicate(int fd) {
    // F_DUPFD_CLOEXEC gives the copy close-on-exec in the same step, using the lowest free number.
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return core::fail(os_error(errno));
    return FileDescriptor(copy);
}

}  // namespace

core::Status write_all(int fd, std::span<const std::uint8_t> data) {
    while (!data.empty()) {
        auto n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return core::fail(os_error(errno));
        }
        // A short write leaves the rest in `data` for the next round.
        data = data.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

core::Result<std::size_t> read_some(int fd, std::span<std::uint8_t> buffer) {
    for (;;) {
        auto n = ::read(fd, buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        // A pseudo-terminal whose child side is gone reports EIO: that is its end of stream.
        if (errno == EIO) return 0;
        if (errno != EINTR) return core::fail(os_error(errno));
    }
}

ChildProcess::~ChildProcess() {
    // Reap a child nobody waited for, without blocking.
    if (pid_ > 0) ::waitpid(pid_, nullptr, WNOHANG);
}

core::Result<int> ChildProcess::wait() {
    int status = 0;
    for (;;) {
        if (::waitpid(pid_, &status, 0) >= 0) break;
        if (errno != EINTR) return core::fail(os_error(errno));
    }
    // Marks the child as reaped, so the destructor does not wait on a pid that may have been
    // reused.
    pid_ = -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child killed by signal 9 gives 137. WTERMSIG is read only when WIFEXITED was false.
    return 128 + WTERMSIG(status);
}

core::Result<PseudoTerminal> PseudoTerminal::open(TerminalSize size) {
    int master = -1;
    int slave = -1;
    winsize ws{};
    ws.ws_row = size.rows;
    ws.ws_col = size.cols;
    // The size is set at creation, so the child sees it before its first read.
    if (::openpty(&master, &slave, nullptr, nullptr, &ws) < 0) return core::fail(os_error(errno));
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    return PseudoTerminal(FileDescriptor(master), FileDescriptor(slave));
}

core::Result<ChildProcess> PseudoTerminal::spawn(const std::string& program, const std::vector<std::string>& args) {
    // A successful spawn clears slave_, so this allows only one child per terminal.
    if (!slave_.valid()) return core::fail("the pseudo terminal already runs a child");
    std::array<char, 128> name{};
    if (::ptsname_r(master_.get(), name.data(), name.size()) != 0) return core::fail(os_error(errno));
    // Opened by the child in a session of its own, the terminal becomes its controlling terminal.
    SpawnOptions options;
    // All three streams open the same device by name, read-write, instead of sharing slave_, which
    // spawn_process closes along with every descriptor from 3 up.
    options.streams.fill(ChildStream::file(name.data(), O_RDWR));
    options.new_session = true;
    auto pid = spawn_process(program, args, options);
    if (!pid) return core::fail(std::move(pid).error().context("failed to start " + program));
    // Only the child holds the terminal's child side now, so the output ends when it does.
    slave_ = FileDescriptor();
    return ChildProcess(*pid);
}

core::Result<FileDescriptor> PseudoTerminal::output_reader() const {
    // Each call gives a new descriptor that the caller owns; master_ stays here for resize.
    return duplicate(master_.get());
}

core::Result<FileDescriptor> PseudoTerminal::input_writer() const {
    return duplicate(master_.get());
}

core::Status PseudoTerminal::resize(TerminalSize size) const {
    winsize ws{};
    ws.ws_row = size.rows;
    ws.ws_col = size.cols;
    // Setting the size on the parent side also makes the kernel send SIGWINCH to the terminal's
    // foreground process group.
    if (::ioctl(master_.get(), TIOCSWINSZ, &ws) < 0) return core::fail(os_error(errno));
    return {};
}

}  // namespace holvex::platform
