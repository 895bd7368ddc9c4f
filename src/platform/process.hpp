#pragma once

// Starting other programs: always with an argument vector, never through a
// shell, so that no character of a path or id can start another command; and
// with only their standard streams, so that no socket, listener or pipe of
// ours lives on in them (a terminal left open would otherwise keep a forward's
// port bound after we exit).

#include <sys/types.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace holvex::platform {

// Where one standard stream of a child comes from.
struct ChildStream {
    // The stream of the same number of this process.
    static ChildStream inherit() { return {}; }
    // A descriptor of this process (it stays open here).
    static ChildStream descriptor(int fd) { return {fd, {}, 0}; }
    // A file the child opens with `flags`, such as /dev/null or a terminal.
    static ChildStream file(std::string path, int flags) { return {-1, std::move(path), flags}; }

    int fd = -1;
    std::string path;
    int flags = 0;
};

struct SpawnOptions {
    // Standard input, output and error.
    std::array<ChildStream, 3> streams{};
    // "NAME=value" entries; none means this process's environment.
    std::optional<std::vector<std::string>> environment;
    // The child leaves our session and controlling terminal; the first
    // terminal it opens becomes its controlling terminal.
    bool new_session = false;
};

// Starts `program` (looked up on PATH unless it holds a slash) with `args`.
// The child gets its three standard streams and no other descriptor of this
// process. Gives its pid, or the system's text when it cannot run.
core::Result<pid_t> spawn_process(const std::string& program, const std::vector<std::string>& args,
                                  const SpawnOptions& options = {});

// The full path of `program` found in the directories of PATH, or nothing.
std::optional<std::string> find_on_path(const std::string& program);

// Starts `program` with `args` in a session of its own and does not wait for
// it; it is reaped when it ends. Fails with the system's text when it cannot run.
core::Status spawn_detached(const std::string& program, const std::vector<std::string>& args);

// Opens a new terminal window running `argv`: $TERMINAL, x-terminal-emulator,
// or a known terminal program, whichever is found first.
core::Status open_in_new_terminal(const std::vector<std::string>& argv);

}  // namespace holvex::platform
