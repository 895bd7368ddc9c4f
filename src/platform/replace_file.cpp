/*
 * Writes a file by way of a temporary sibling that is filled, synced and renamed over the target,
 * so readers see either the old contents or the new ones. Links are resolved first, and every
 * failure after the temporary exists removes it.
 */
#include "platform/replace_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <random>

namespace holvex::platform {

namespace fs = std::filesystem;

namespace {

core::Error os_error(int code) {
    return core::Error(std::strerror(code));
}

}  // namespace

core::Status replace_file(const fs::path& path, std::string_view bytes) {
    std::error_code ec;
    fs::path target = path;
    // Resolving the link makes the rename replace the file it points to, not the link itself.
    if (fs::is_symlink(fs::symlink_status(path, ec))) {
        target = fs::canonical(path, ec);
        if (ec) return core::fail(ec.message());
    }
    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    std::array<char, 9> suffix{};
    std::random_device random;
    // These are eight random hex digits; suffix[8] stays zero as the terminator. For
    // "settings.json" the temporary is named like ".settings.json.3fa09c1e.tmp".
    for (std::size_t i = 0; i + 1 < suffix.size(); ++i) suffix[i] = "0123456789abcdef"[random() % 16];
    const auto temporary = target.parent_path() / ("." + target.filename().string() + "." + suffix.data() + ".tmp");
    // A new file is the user's alone: settings and projects may hold secrets.
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? (st.st_mode & 07777) : 0600);
    // Because of O_EXCL, an existing file of that name makes this fail instead of being written
    // into.
    if (fd < 0) return core::fail(os_error(errno));
    auto failed = [&](int code) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return core::fail(os_error(code));
    };
    // The umask reduces open's mode, so the target's bits are set again explicitly.
    if (exists && ::fchmod(fd, st.st_mode & 07777) != 0) return failed(errno);
    for (std::size_t done = 0; done < bytes.size();) {
        const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes is reported as EIO, so the loop cannot spin.
        if (n <= 0) return failed(n < 0 ? errno : EIO);
        done += static_cast<std::size_t>(n);
    }
    // Syncing before the rename keeps the new name from pointing at data not yet on disk.
    if (::fsync(fd) != 0) return failed(errno);
    if (::close(fd) != 0) {
        ::unlink(temporary.c_str());
        return core::fail(os_error(errno));
    }
    // A rename within one folder replaces the target in one step.
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int code = errno;
        ::unlink(temporary.c_str());
        return core::fail(os_error(code));
    }
    return {};
}

}  // namespace holvex::platform
