/*
 * Works out the per-user folders from the application identifier once and builds the application's
 * file paths under them. It also provides the helpers that create folders, back up, check, read
 * and replace files. Each async helper moves its filesystem work into a spawn_blocking task that
 * captures the path by value, then awaits it. read_text_file and replace_file block and are meant
 * to run inside such tasks. backup_file combines read_file and replace_file in one task, and
 * failures come back as a Status.
 */
#include "util.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/json/decode_error.hpp"
#include "core/log.hpp"
#include "platform/file_descriptor.hpp"
#include "platform/known_folders.hpp"
#include "platform/private_dir.hpp"
#include "platform/replace_file.hpp"

namespace holvex_desktop::util {

namespace fs = std::filesystem;
using holvex::core::awaitable;

namespace {

constexpr std::string_view application_id = "dev.holvex.app";
constexpr std::string_view log_target = "holvex_desktop::util";

DataFolders compute_dirs() {
    // qualifier.organisation.application; the qualifier is not part of paths.
    const auto first = application_id.find('.');
    // For "dev.holvex.app" the dots sit at 3 and 10, giving organisation "holvex" (six characters
    // from 4) and application "app".
    const auto second = application_id.find('.', first + 1);
    const fs::path organisation(application_id.substr(first + 1, second - first - 1));
    const fs::path application(application_id.substr(second + 1));
    auto local = holvex::platform::local_base();
    auto roaming = holvex::platform::roaming_base();
    if (!local || !roaming) {
        std::fputs("could not determine project config dir\n", stderr);
        std::abort();
    }
    DataFolders d;
    d.project_path = organisation / application;
    const auto local_project = *local / d.project_path;
    const auto roaming_project = *roaming / d.project_path;
    d.cache_dir = local_project / "cache";
    d.config_dir = roaming_project / "config";
    d.config_local_dir = local_project / "config";
    d.data_dir = roaming_project / "data";
    d.data_local_dir = local_project / "data";
    d.preference_dir = d.config_dir;
    return d;
}

holvex::core::Error os_error(int code) {
    return holvex::core::Error(std::strerror(code));
}

// The whole file; a folder or a failed read is an error.
holvex::core::Result<std::string> read_file(const fs::path& path) {
    // O_CLOEXEC keeps the descriptor from being inherited by processes started afterwards.
    const holvex::platform::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return holvex::core::fail(os_error(errno));
    std::string text;
    std::array<char, 8192> chunk;
    for (;;) {
        const auto n = ::read(file.get(), chunk.data(), chunk.size());
        // A read interrupted by a signal is retried rather than reported. On Linux a folder opens
        // but its first read fails, which is how a folder becomes an error.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return holvex::core::fail(os_error(errno));
        // The loop ends only here or on an error, so a partly read file is never returned.
        if (n == 0) return text;
        text.append(chunk.data(), static_cast<std::size_t>(n));
    }
}

}  // namespace

const DataFolders& project_dirs() {
    static const DataFolders dirs = compute_dirs();
    return dirs;
}

fs::path config_file_path() {
    return project_dirs().config_dir / "config.json";
}
fs::path state_file_path() {
    return project_dirs().config_local_dir / ".state";
}
fs::path logs_dir() {
    return project_dirs().data_local_dir / "logs";
}
fs::path protection_key_path() {
    return project_dirs().config_local_dir / "protection.key";
}

std::string quoted(const fs::path& path) {
    return holvex::core::json::debug_quoted(path.native());
}

awaitable<holvex::core::Status> create_parent_dir(fs::path path, bool parent) {
    if (parent) {
        // A root or empty path has no relative part and so no parent. A bare name such as "a.json"
        // passes and has an empty parent, which the task below treats as success.
        if (!path.has_relative_path()) co_return holvex::core::fail("no parent for path found: " + quoted(path));
        path = path.parent_path();
    }
    // The awaited operation is made before it is awaited: g++ 12 destroys
    // class-type temporaries of a co_await expression twice.
    auto created = holvex::core::spawn_blocking([path]() -> holvex::core::Status {
        if (path.empty()) return {};
        std::error_code ec;
        // create_directories reports no error when the folder already exists, so repeated calls
        // are harmless.
        fs::create_directories(path, ec);
        if (ec) return holvex::core::fail(ec.message());
        return {};
    });
    co_return co_await std::move(created);
}

awaitable<holvex::core::Status> create_private_dir(fs::path path) {
    auto created = holvex::core::spawn_blocking([path] { return holvex::platform::make_private_dir(path); });
    co_return co_await std::move(created);
}

awaitable<holvex::core::Status> backup_file(fs::path path) {
    const auto name = path.filename();
    // A path ending in a separator has an empty filename, and "." and ".." name folders rather
    // than files.
    if (name.empty() || name == "." || name == "..") {
        holvex::core::log::error(std::string(log_target), "could not backup file, no filename found",
                                 {{"path", quoted(path)}});
        co_return holvex::core::fail("could not backup file, no filename found");
    }
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    auto backup = path;
    // At 1000 seconds, "/c/config.json" becomes "/c/config.json.backup-1000". Two backups in the
    // same second target the same name, and the second replaces the first.
    backup.replace_filename(name.native() + ".backup-" + std::to_string(seconds));
    auto copy = holvex::core::spawn_blocking([path, backup]() -> holvex::core::Status {
        // The file is read whole into memory and then written through replace_file, so a failed
        // read leaves no backup file.
        HOLVEX_TRY(auto contents, read_file(path));
        return replace_file(backup, contents);
    });
    auto copied = co_await std::move(copy);
    if (!copied) {
        holvex::core::log::error(
            std::string(log_target), "could not backup file",
            {{"err", copied.error().debug()}, {"path", quoted(path)}, {"backup_path", quoted(backup)}});
        // The underlying error is kept and wrapped with the same message that was logged.
        co_return holvex::core::fail(std::move(copied).error().context("could not backup file"));
    }
    co_return holvex::core::Status{};
}

awaitable<bool> file_exists(fs::path path) {
    auto check = holvex::core::spawn_blocking([path] {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0;
    });
    auto exists = co_await std::move(check);
    // A failed task counts as missing, as does any stat failure, permission errors included.
    co_return exists&&* exists;
}

holvex::core::Result<std::string> read_text_file(const fs::path& path) {
    HOLVEX_TRY(auto s, read_file(path));
    // The only addition to read_file is the UTF-8 check; invalid text fails the read instead of
    // being passed on.
    if (!holvex::core::json::is_utf8(s)) return holvex::core::fail("stream did not contain valid UTF-8");
    return s;
}

holvex::core::Status replace_file(const fs::path& path, std::string_view text) {
    return holvex::platform::replace_file(path, text);
}

}  // namespace holvex_desktop::util
