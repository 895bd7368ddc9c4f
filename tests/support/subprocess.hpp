#pragma once

// Child processes for tests: start a peer, read its output line by line with
// a time limit, stop it (SIGTERM, then SIGKILL after a grace period) when the
// object goes away.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace holvex::test {

struct ProcessOptions {
    std::vector<std::string> extra_env;  // "NAME=value" entries added to (or replacing in) the environment
    bool capture_stdout = false;
    bool merge_stderr = false;    // standard error goes where standard output goes
    bool capture_stderr = false;  // run_process only (unless merged): standard error goes to RunResult::errors
    std::string stderr_path;      // when set (and neither merged nor captured), standard error goes to this file
};

inline ProcessOptions capturing_stdout() {
    ProcessOptions options;
    options.capture_stdout = true;
    return options;
}
inline ProcessOptions with_env(std::vector<std::string> extra_env) {
    ProcessOptions options;
    options.extra_env = std::move(extra_env);
    return options;
}

class Subprocess {
public:
    // Throws std::runtime_error when the program cannot be started, and
    // std::invalid_argument for capture_stderr (nothing would read it).
    Subprocess(const std::vector<std::string>& argv, const ProcessOptions& options = {});
    Subprocess(Subprocess&& other) noexcept;
    Subprocess& operator=(Subprocess&&) = delete;
    ~Subprocess();

    // The next line of standard output (without its line end), or nothing
    // when the output ends or the time runs out. Needs capture_stdout.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout);
    // Stops the process and returns its wait status; idempotent.
    int stop(std::chrono::milliseconds grace = std::chrono::seconds(5));
    bool running();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int stdout_fd_ = -1;
    std::string buffered_;
    std::optional<int> status_;
};

struct RunResult {
    int exit_code = -1;  // -1 when killed by a signal or timed out
    std::string output;  // standard output
    std::string errors;  // standard error, with capture_stderr
};

// Runs a command to completion with `input` on its standard input (/dev/null
// when `input` is empty); killed after `timeout`.
RunResult run_process(const std::vector<std::string>& argv, const std::string& input = {},
                      const ProcessOptions& options = {}, std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace holvex::test
