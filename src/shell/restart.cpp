/*
 * Restarts the program: after the release step has run, its executable is spawned with
 * posix_spawn, with every descriptor from 3 up closed in the child. On success this process exits
 * at once through _Exit, so no destructors or atexit handlers run.
 */
#include "shell/restart.hpp"

#include <fmt/format.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

extern char** environ;

namespace holvex::shell {

namespace {

constexpr int first_inherited_fd = 3;

// Starts `program` without waiting for it; nothing but the standard streams
// crosses over. 0, or the error number.
int start(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    // These pointers point into `arguments`, which outlives the spawn call.
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    int rc = ::posix_spawn_file_actions_addclosefrom_np(&actions, first_inherited_fd);
    pid_t pid = 0;
    // posix_spawn returns the error number rather than setting errno; the child's pid is not kept,
    // since nothing waits for the child.
    if (rc == 0) rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    return rc;
}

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
    // A caller that passes no arguments still gives the new process a name: argv[0] becomes the
    // executable's path.
    if (arguments_.empty()) arguments_.push_back(executable_.string());
}

core::awaitable<core::Status> Restart::run() const {
    auto release = release_();
    co_await std::move(release);
    if (const int rc = start(executable_, arguments_); rc != 0)
        co_return core::fail(fmt::format("cannot start {:?}: {}", executable_.string(), std::strerror(rc)));
    // Not fflush(nullptr): it would wait for the lock of a stream that
    // another thread is blocked reading.
    std::fflush(stdout);
    // _Exit skips stdio's own flushing, so anything still buffered is written here first.
    std::fflush(stderr);
    std::_Exit(0);
}

}  // namespace holvex::shell
