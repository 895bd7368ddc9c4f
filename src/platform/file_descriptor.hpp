/*
 * Declares a move-only owner of one descriptor; a move leaves the source at -1, so only the
 * destination closes it.
 */
#pragma once

#include <utility>

namespace holvex::platform {

// An owned file descriptor, closed on destruction.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    ~FileDescriptor();

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    // -1 means empty.
    int fd_ = -1;
};

}  // namespace holvex::platform
