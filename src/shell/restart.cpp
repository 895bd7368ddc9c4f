#include "shell/restart.hpp"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

extern char** environ;

namespace holvex::shell {

namespace {

constexpr int first_inherited_fd = 3;

// posix_spawn's file actions and attributes, freed on every way out.
class SpawnSetup {
public:
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions_);
        ::posix_spawnattr_init(&attributes_);
    }
    ~SpawnSetup() {
        ::posix_spawnattr_destroy(&attributes_);
        ::posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // Nothing but the standard streams crosses over, and no signal stays
    // blocked: the threads of our pools block them all.
    int prepare() {
        sigset_t none;
        sigemptyset(&none);
        if (int rc = ::posix_spawn_file_actions_addclosefrom_np(&actions_, first_inherited_fd)) return rc;
        if (int rc = ::posix_spawnattr_setsigmask(&attributes_, &none)) return rc;
        return ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK);
    }

    int spawn(const std::filesystem::path& program, const std::vector<char*>& argv) {
        pid_t pid = 0;
        return ::posix_spawn(&pid, program.c_str(), &actions_, &attributes_, argv.data(), environ);
    }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

}  // namespace

core::Result<std::filesystem::path> running_executable() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return core::fail(fmt::format("cannot find this program's executable: {}", ec.message()));
    return path;
}

Restart::Restart(std::filesystem::path executable, std::vector<std::string> arguments,
                 std::function<core::awaitable<void>()> release)
    : executable_(std::move(executable)), arguments_(std::move(arguments)), release_(std::move(release)) {
    if (arguments_.empty()) arguments_.push_back(executable_.string());
}

core::awaitable<core::Status> Restart::run() const {
    auto release = release_();
    co_await std::move(release);
    std::vector<char*> argv;
    for (const auto& argument : arguments_) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    SpawnSetup setup;
    int rc = setup.prepare();
    if (rc == 0) rc = setup.spawn(executable_, argv);
    if (rc != 0) co_return core::fail(fmt::format("cannot start {:?}: {}", executable_.string(), std::strerror(rc)));
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace holvex::shell
