#include "platform/process.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace holvex::platform {

std::optional<std::string> find_on_path(const std::string& program) {
    if (program.find('/') != std::string::npos) {
        return ::access(program.c_str(), X_OK) == 0 ? std::optional(program) : std::nullopt;
    }
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        auto colon = dirs.find(':');
        std::string dir(dirs.substr(0, colon));
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        dirs.remove_prefix(colon + 1);
    }
}

core::Status spawn_detached(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) < 0) return core::fail(std::strerror(errno));
    pid_t first = ::fork();
    if (first < 0) {
        int err = errno;
        ::close(report[0]);
        ::close(report[1]);
        return core::fail(std::strerror(err));
    }
    if (first == 0) {
        // The intermediate child exits at once, so the program is reparented and never left a zombie here.
        ::setsid();
        if (::fork() != 0) ::_exit(0);
        ::execvp(program.c_str(), argv.data());
        int err = errno;
        [[maybe_unused]] auto ignored = ::write(report[1], &err, sizeof err);
        ::_exit(127);
    }
    ::close(report[1]);
    ::waitpid(first, nullptr, 0);
    int child_errno = 0;
    ssize_t n;
    do n = ::read(report[0], &child_errno, sizeof child_errno);
    while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == sizeof child_errno) return core::fail(std::strerror(child_errno));
    return {};
}

core::Status open_in_new_terminal(const std::vector<std::string>& argv) {
    struct Terminal {
        std::string program;
        const char* run_flag;
    };
    std::vector<Terminal> candidates;
    if (const char* t = std::getenv("TERMINAL"); t && *t) candidates.push_back({t, "-e"});
    for (const char* known : {"x-terminal-emulator", "xterm", "konsole", "xfce4-terminal"}) {
        candidates.push_back({known, "-e"});
    }
    candidates.push_back({"gnome-terminal", "--"});
    for (const auto& terminal : candidates) {
        auto path = find_on_path(terminal.program);
        if (!path) continue;
        std::vector<std::string> args{terminal.run_flag};
        args.insert(args.end(), argv.begin(), argv.end());
        return spawn_detached(*path, args);
    }
    return core::fail("no terminal program found (set TERMINAL to one)");
}

}  // namespace holvex::platform
