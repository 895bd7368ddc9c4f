#pragma once

// A pseudo-terminal with a child process attached to it: the command-line SSH
// session runs the system's ssh client inside one.

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "platform/file_descriptor.hpp"

namespace holvex::platform {

struct TerminalSize {
    std::uint16_t rows = 0;
    std::uint16_t cols = 0;
    friend bool operator==(const TerminalSize&, const TerminalSize&) = default;
};

// Writes all of `data`, continuing partial writes and retrying interrupted ones.
core::Status write_all(int fd, std::span<const std::uint8_t> data);
// Reads up to `buffer.size()` bytes, retrying interrupted reads; 0 means end of stream.
core::Result<std::size_t> read_some(int fd, std::span<std::uint8_t> buffer);

class ChildProcess {
public:
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
    ChildProcess& operator=(ChildProcess&&) = delete;
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    // Blocks until the child ends; gives its exit status (128 + signal when killed).
    core::Result<int> wait();

private:
    pid_t pid_;
};

class PseudoTerminal {
public:
    static core::Result<PseudoTerminal> open(TerminalSize size);

    // Starts `program` (looked up on PATH) with `args`, with this terminal as
    // its controlling terminal and this process's environment. The arguments
    // are passed as they are: nothing interprets them. One child per terminal.
    core::Result<ChildProcess> spawn(const std::string& program, const std::vector<std::string>& args);
    // A separate descriptor for reading the terminal's output.
    core::Result<FileDescriptor> output_reader() const;
    // A separate descriptor for writing the terminal's input.
    core::Result<FileDescriptor> input_writer() const;
    core::Status resize(TerminalSize size) const;

private:
    PseudoTerminal(FileDescriptor master, FileDescriptor slave)
        : master_(std::move(master)), slave_(std::move(slave)) {}

    FileDescriptor master_;
    FileDescriptor slave_;
};

}  // namespace holvex::platform
