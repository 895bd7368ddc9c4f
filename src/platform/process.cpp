/*
 * Starts child programs with posix_spawnp from an argument vector, never through a shell.
 * spawn_process turns the options' streams into spawn file actions that set descriptors 0 to 2 and
 * close every higher one. It builds null-terminated argv and envp arrays from strings that must
 * outlive the call. spawn_detached adds a new session and a detached thread that reaps the child.
 * open_in_new_terminal uses find_on_path to pick the first terminal program present and starts it
 * detached, with the command after its run flag.
 */
#include "platform/process.hpp"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

// The process's own environment, passed to the child when the options give none.
extern "C" char** environ;

namespace holvex::platform {

namespace {

// Owns the spawn file actions for one call: they are initialised on construction and destroyed on
// every return path of spawn_process.
struct FileActions {
    posix_spawn_file_actions_t actions;
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct SpawnAttributes {
    posix_spawnattr_t attributes;
    SpawnAttributes() { posix_spawnattr_init(&attributes); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
};

// The child's standard streams, then everything else of ours closed in it.
int child_descriptors(posix_spawn_file_actions_t& actions, const std::array<ChildStream, 3>& streams) {
    // For each of the streams 0, 1 and 2, a path wins over a descriptor. A stream with neither
    // (the inherit form) adds no action, so the child keeps ours.
    for (int number = 0; number < 3; ++number) {
        const ChildStream& stream = streams[static_cast<std::size_t>(number)];
        int rc = 0;
        if (!stream.path.empty())
            rc = posix_spawn_file_actions_addopen(&actions, number, stream.path.c_str(), stream.flags, 0);
        else if (stream.fd >= 0)
            rc = posix_spawn_file_actions_adddup2(&actions, stream.fd, number);
        if (rc != 0) return rc;
    }
    // This runs after the opens and dup2s, so only 0 to 2 survive in the child. A descriptor given
    // through ChildStream::descriptor is first copied onto its stream number, and then its own
    // number is closed in the child.
    return posix_spawn_file_actions_addclosefrom_np(&actions, 3);
}

// The pointers point into the buffers of `texts` and end with the null that exec's argv and envp
// need. They dangle once `texts` changes or is destroyed, so spawn_process keeps both alive across
// the spawn.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

core::Result<pid_t> spawn_process(const std::string& program, const std::vector<std::string>& args,
                                  const SpawnOptions& options) {
    FileActions actions;
    // A failure to build the file actions comes back as the error's text before anything is
    // started.
    if (int rc = child_descriptors(actions.actions, options.streams); rc != 0) return core::fail(std::strerror(rc));
    SpawnAttributes attributes;
    if (options.new_session) posix_spawnattr_setflags(&attributes.attributes, POSIX_SPAWN_SETSID);

    // argv[0] is the program exactly as given.
    std::vector<std::string> argv_texts{program};
    argv_texts.insert(argv_texts.end(), args.begin(), args.end());
    auto argv = pointers(argv_texts);
    // This is built even when unused, so envp is always valid. It is passed only when the options
    // hold an environment, and an empty vector gives the child an empty environment.
    auto env_texts = options.environment.value_or(std::vector<std::string>{});
    auto envp = pointers(env_texts);
    pid_t pid = -1;
    // An exec failure (no such program) comes back as the result.
    const int rc = ::posix_spawnp(&pid, program.c_str(), &actions.actions, &attributes.attributes, argv.data(),
                                  options.environment ? envp.data() : environ);
    // posix_spawnp returns the error number instead of setting errno, hence strerror(rc).
    if (rc != 0) return core::fail(std::strerror(rc));
    return pid;
}

std::optional<std::string> find_on_path(const std::string& program) {
    if (program.find('/') != std::string::npos) {
        return ::access(program.c_str(), X_OK) == 0 ? std::optional(program) : std::nullopt;
    }
    const char* path = std::getenv("PATH");
    // Example: PATH "/usr/bin::/bin" tries /usr/bin/x, then ./x for the empty entry, then /bin/x.
    std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        auto colon = dirs.find(':');
        std::string dir(dirs.substr(0, colon));
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
        struct stat st {};
        // The candidate must be a regular executable file, so a directory with its x bit set is
        // skipped.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        dirs.remove_prefix(colon + 1);
    }
}

core::Status spawn_detached(const std::string& program, const std::vector<std::string>& args) {
    SpawnOptions options;
    options.new_session = true;
    // When the spawn fails, nothing runs and no thread is made.
    HOLVEX_TRY(auto pid, spawn_process(program, args, options));
    // It may run as long as the user keeps its window: a thread of its own waits for it.
    std::thread([pid] {
        // waitpid is retried only when a signal interrupted it; any other failure ends the thread.
        // The status is discarded because the child is only being reaped.
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

core::Status open_in_new_terminal(const std::vector<std::string>& argv) {
    struct Terminal {
        std::string program;
        const char* run_flag;
    };
    std::vector<Terminal> candidates;
    if (const char* t = std::getenv("TERMINAL"); t && *t) candidates.push_back({t, "-e"});
    // The order sets the priority: $TERMINAL first, gnome-terminal last. gnome-terminal takes "--"
    // instead of "-e" before the command.
    for (const char* known : {"x-terminal-emulator", "xterm", "konsole", "xfce4-terminal"}) {
        candidates.push_back({known, "-e"});
    }
    candidates.push_back({"gnome-terminal", "--"});
    for (const auto& terminal : candidates) {
        auto path = find_on_path(terminal.program);
        if (!path) continue;
        std::vector<std::string> args{terminal.run_flag};
        args.insert(args.end(), argv.begin(), argv.end());
        // Only the first program found is tried: its spawn result is returned, success or failure.
        return spawn_detached(*path, args);
    }
    return core::fail("no terminal program found (set TERMINAL to one)");
}

}  // namespace holvex::platform
