#include "platform/known_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace holvex::platform {

namespace {

core::Result<std::filesystem::path> home() {
    if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h);
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        return std::filesystem::path(found->pw_dir);
    return core::fail("the home folder of the current user is unknown");
}

// An XDG base: the variable when it holds an absolute path (others are to be
// ignored), else the default below the home folder.
core::Result<std::filesystem::path> xdg_base(const char* variable, const char* fallback) {
    if (const char* v = std::getenv(variable); v && *v == '/') return std::filesystem::path(v);
    HOLVEX_TRY(auto h, home());
    return h / fallback;
}

}  // namespace

core::Result<std::filesystem::path> roaming_base() {
    return xdg_base("XDG_CONFIG_HOME", ".config");
}

core::Result<std::filesystem::path> local_base() {
    return xdg_base("XDG_DATA_HOME", ".local/share");
}

}  // namespace holvex::platform
