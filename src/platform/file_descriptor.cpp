/*
 * Closes the held descriptor when it is replaced or destroyed; -1 marks an empty holder, which
 * closes nothing.
 */
#include "platform/file_descriptor.hpp"

#include <unistd.h>

namespace holvex::platform {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace holvex::platform
