/*
 * Creates a folder, with its parents, and makes it private to the effective user, checking owner
 * and mode on an open descriptor of the folder itself.
 */
#include "platform/private_dir.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_descriptor.hpp"

namespace holvex::platform {

namespace fs = std::filesystem;

namespace {

core::Error folder_error(const fs::path& path, std::string_view what) {
    return core::Error(fmt::format("the folder {:?} {}", path.string(), what));
}

}  // namespace

core::Status make_private_dir(const fs::path& path) {
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    if (ec) return core::fail(ec.message());
    // An existing path is accepted here and checked below.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return core::fail(std::strerror(errno));
    // Checked and changed through one descriptor, so that what is checked is
    // what is changed.
    const FileDescriptor dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // O_DIRECTORY with O_NOFOLLOW makes the open refuse anything but a real folder; ENOTDIR is
    // reported as a link or a file.
    if (!dir.valid() && errno == ENOTDIR) return core::fail(folder_error(path, "is a link or a file"));
    if (!dir.valid()) return core::fail(folder_error(path, fmt::format("cannot be opened: {}", std::strerror(errno))));
    struct stat st {};
    if (::fstat(dir.get(), &st) != 0) return core::fail(folder_error(path, std::strerror(errno)));
    if (st.st_uid != ::geteuid())
        return core::fail(folder_error(path, fmt::format("belongs to user {}, not to this user", st.st_uid)));
    // A folder with group or other bits, e.g. 0755, is narrowed to 0700; one owned by another user
    // was refused above.
    if ((st.st_mode & 077) != 0 && ::fchmod(dir.get(), 0700) != 0)
        return core::fail(folder_error(path, fmt::format("cannot be made private: {}", std::strerror(errno))));
    return {};
}

}  // namespace holvex::platform
