#include "platform/pseudo_terminal.hpp"

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace holvex::platform {

namespace {

core::Error os_error(int err) {
    return core::Error(std::strerror(err));
}

core::Result<FileDescriptor> duplicate(int fd) {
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
    pid_ = -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

core::Result<PseudoTerminal> PseudoTerminal::open(TerminalSize size) {
    int master = -1;
    int slave = -1;
    winsize ws{};
    ws.ws_row = size.rows;
    ws.ws_col = size.cols;
    if (::openpty(&master, &slave, nullptr, nullptr, &ws) < 0) return core::fail(os_error(errno));
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    return PseudoTerminal(FileDescriptor(master), FileDescriptor(slave));
}

core::Result<ChildProcess> PseudoTerminal::spawn(const std::string& program, const std::vector<std::string>& args) {
    if (!slave_.valid()) return core::fail("the pseudo terminal already runs a child");
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // A pipe closed on exec tells the parent whether execvp succeeded.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) < 0) return core::fail(os_error(errno));
    pid_t pid = ::fork();
    if (pid < 0) {
        int err = errno;
        ::close(report[0]);
        ::close(report[1]);
        return core::fail(os_error(err));
    }
    if (pid == 0) {
        ::close(report[0]);
        ::setsid();
        int slave = slave_.get();
        ::ioctl(slave, TIOCSCTTY, 0);
        ::dup2(slave, STDIN_FILENO);
        ::dup2(slave, STDOUT_FILENO);
        ::dup2(slave, STDERR_FILENO);
        ::execvp(program.c_str(), argv.data());
        int err = errno;
        [[maybe_unused]] auto ignored = ::write(report[1], &err, sizeof err);
        ::_exit(127);
    }
    ::close(report[1]);
    // Only the child holds the terminal's child side now, so the output ends when it does.
    slave_ = FileDescriptor();
    int child_errno = 0;
    ssize_t n;
    do n = ::read(report[0], &child_errno, sizeof child_errno);
    while (n < 0 && errno == EINTR);
    ::close(report[0]);
    ChildProcess child(pid);
    if (n == sizeof child_errno) {
        (void)child.wait();
        return core::fail(core::Error(std::strerror(child_errno)).context("failed to start " + program));
    }
    return child;
}

core::Result<FileDescriptor> PseudoTerminal::output_reader() const {
    return duplicate(master_.get());
}

core::Result<FileDescriptor> PseudoTerminal::input_writer() const {
    return duplicate(master_.get());
}

core::Status PseudoTerminal::resize(TerminalSize size) const {
    winsize ws{};
    ws.ws_row = size.rows;
    ws.ws_col = size.cols;
    if (::ioctl(master_.get(), TIOCSWINSZ, &ws) < 0) return core::fail(os_error(errno));
    return {};
}

}  // namespace holvex::platform
