/*
 * Starts child programs for tests with fork and execvpe, pointing their standard input, output and
 * error at pipes, /dev/null or a file as ProcessOptions ask. spawn is the one start path.
 * Subprocess keeps a long-running child and reads its output a line at a time. run_process writes
 * all input, drains output and error through read_all under one deadline, then reaps the child.
 * Stopping goes through kill_and_wait, SIGTERM first and SIGKILL after a grace period. A
 * Subprocess caches the wait status, so stop and running reap the child at most once.
 */
#include "support/subprocess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace holvex::test {
namespace {

using Clock = std::chrono::steady_clock;

// Builds the child's environment as the current one overlaid by extra, keyed by the text before
// the first '='; an entry with no '=' uses its whole text as key. For example, PATH=/bin in
// environ and "PATH=/opt/bin" in extra leave only PATH=/opt/bin. The std::map keeps one entry per
// name, sorted by name.
std::vector<std::string> merged_environment(const std::vector<std::string>& extra) {
    std::map<std::string, std::string> entries;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        entries[entry.substr(0, entry.find('='))] = entry;
    }
    for (const auto& entry : extra) entries[entry.substr(0, entry.find('='))] = entry;
    std::vector<std::string> out;
    for (auto& [name, entry] : entries) out.push_back(entry);
    return out;
}

// Returns pointers into strings plus the closing null execvpe wants; they stay valid only while
// strings lives unchanged, so spawn keeps both vectors until the exec.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Descriptors the parent keeps: the write end of the child's stdin and the read ends of its stdout
// and stderr.
struct Spawned {
    pid_t pid;
    int stdin_fd;   // -1 unless requested
    int stdout_fd;  // -1 unless requested
    int stderr_fd;  // -1 unless requested
};

Spawned spawn(const std::vector<std::string>& argv_in, const ProcessOptions& options, bool with_stdin) {
    std::vector<std::string> argv_copy = argv_in;
    auto env_strings = merged_environment(options.extra_env);
    auto argv = pointers(argv_copy);
    auto envp = pointers(env_strings);
    int in_pipe[2] = {-1, -1};
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    // Merging wins over capturing, so no stderr pipe is made when both are set.
    const bool capture_stderr = options.capture_stderr && !options.merge_stderr;
    // O_CLOEXEC keeps the pipe ends from surviving the exec; the dup2 copies on 0, 1 and 2 are not
    // close-on-exec, so only those reach the program.
    if (with_stdin && pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (options.capture_stdout && pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (capture_stderr && pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // The child dies with the test process, so a crashed test leaves no peer behind.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, the death signal never comes, so the child
        // quits instead of running on.
        if (getppid() != parent) _exit(127);
        if (with_stdin)
            dup2(in_pipe[0], STDIN_FILENO);
        else {
            int null_fd = open("/dev/null", O_RDONLY);
            dup2(null_fd, STDIN_FILENO);
        }
        if (options.capture_stdout) dup2(out_pipe[1], STDOUT_FILENO);
        // Stderr follows whatever stdout now is: the pipe when capture_stdout is set, otherwise
        // the inherited stdout.
        if (options.merge_stderr) {
            dup2(STDOUT_FILENO, STDERR_FILENO);
        } else if (capture_stderr) {
            dup2(err_pipe[1], STDERR_FILENO);
        } else if (!options.stderr_path.empty()) {
            int err_fd = open(options.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (err_fd >= 0) dup2(err_fd, STDERR_FILENO);
        }
        execvpe(argv[0], argv.data(), envp.data());
        // Reached only when exec fails; a waiting parent then sees exit code 127.
        _exit(127);
    }
    // The parent closes the child's ends, so a read sees end of file once the child, then the only
    // writer, exits.
    if (with_stdin) close(in_pipe[0]);
    if (options.capture_stdout) close(out_pipe[1]);
    if (capture_stderr) close(err_pipe[1]);
    return {pid, in_pipe[1], out_pipe[0], err_pipe[0]};
}

// One pipe to drain and the string its bytes go to; the string must outlive read_all.
struct Capture {
    int fd;
    std::string* text;
};

// Reads every pipe to its end, or until the deadline passes.
void read_all(const std::vector<Capture>& captures, Clock::time_point deadline) {
    std::vector<pollfd> fds;
    for (const auto& c : captures) fds.push_back({c.fd, POLLIN, 0});
    // Counts pipes not yet at end of file; the loop ends at zero or at the deadline, leaving later
    // output unread.
    std::size_t open = fds.size();
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return;
        if (poll(fds.data(), fds.size(), static_cast<int>(left.count())) <= 0) continue;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char chunk[4096];
            const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                captures[i].text->append(chunk, static_cast<std::size_t>(n));
                continue;
            }
            // A read of 0 (end of file, also after POLLHUP) or an error retires the pipe; poll
            // ignores negative descriptors.
            fds[i].fd = -1;  // poll skips it from now on
            --open;
        }
    }
}

// Returns the raw wait status once the child is reaped; WNOHANG makes waitpid return 0 rather than
// block while it runs.
std::optional<int> try_wait(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    return std::nullopt;
}

// Checks every 5 ms until the child is reaped or limit passes; a limit of zero checks once.
std::optional<int> wait_for(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (true) {
        if (auto status = try_wait(pid)) return status;
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Always reaps the child: if SIGTERM does not end it within grace, SIGKILL and a blocking waitpid
// follow.
int kill_and_wait(pid_t pid, std::chrono::milliseconds grace) {
    kill(pid, SIGTERM);
    if (auto status = wait_for(pid, grace)) return *status;
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

}  // namespace

Subprocess::Subprocess(const std::vector<std::string>& argv, const ProcessOptions& options) {
    // Subprocess reads only stdout, so a stderr pipe would have no reader.
    if (options.capture_stderr) throw std::invalid_argument("capture_stderr is for run_process");
    auto spawned = spawn(argv, options, false);
    pid_ = spawned.pid;
    stdout_fd_ = spawned.stdout_fd;
}

// The moved-from object gets -1 for pid_ and stdout_fd_, so its destructor neither stops the
// process nor closes the pipe.
Subprocess::Subprocess(Subprocess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      stdout_fd_(std::exchange(other.stdout_fd_, -1)),
      buffered_(std::move(other.buffered_)),
      status_(other.status_) {}

Subprocess::~Subprocess() {
    stop();
    if (stdout_fd_ >= 0) close(stdout_fd_);
}

// Complete lines come from buffered_ first; the pipe is read only when none is buffered. With
// "ok\r\nnext" buffered, the call returns "ok" and keeps "next" until its newline comes. After end
// of file, buffered lines are still handed out; text with no final newline is never returned.
std::optional<std::string> Subprocess::read_line(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (true) {
        if (auto end = buffered_.find('\n'); end != std::string::npos) {
            std::string line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        if (stdout_fd_ < 0) return std::nullopt;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{stdout_fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[4096];
        const ssize_t n = read(stdout_fd_, chunk, sizeof chunk);
        // End of file or a read error closes the pipe and sets stdout_fd_ to -1; the loop then
        // serves a buffered line or returns nothing.
        if (n <= 0) {
            close(stdout_fd_);
            stdout_fd_ = -1;
            continue;
        }
        buffered_.append(chunk, static_cast<std::size_t>(n));
    }
}

int Subprocess::stop(std::chrono::milliseconds grace) {
    // A status cached by an earlier stop or running is returned as is, with no new kill; -1 when
    // there never was a process, as after a move.
    if (!status_ && pid_ > 0) status_ = kill_and_wait(pid_, grace);
    return status_.value_or(-1);
}

bool Subprocess::running() {
    if (status_ || pid_ <= 0) return false;
    // Keeps the status once the child has ended, so later calls and stop do not wait for it again.
    status_ = try_wait(pid_);
    return !status_;
}

RunResult run_process(const std::vector<std::string>& argv, const std::string& input, const ProcessOptions& options,
                      std::chrono::milliseconds timeout) {
    ProcessOptions opts = options;
    opts.capture_stdout = true;
    const bool with_stdin = !input.empty();
    auto spawned = spawn(argv, opts, with_stdin);
    if (with_stdin) {
        // Small inputs only: the whole input fits the pipe, so writing first cannot deadlock.
        std::size_t written = 0;
        while (written < input.size()) {
            const ssize_t n = write(spawned.stdin_fd, input.data() + written, input.size() - written);
            // A failed write gives up on the rest; closing stdin below still lets the child see
            // end of input.
            if (n <= 0) break;
            written += static_cast<std::size_t>(n);
        }
        close(spawned.stdin_fd);
    }
    RunResult result;
    // One deadline covers both reading and waiting.
    const auto deadline = Clock::now() + timeout;
    std::vector<Capture> captures{{spawned.stdout_fd, &result.output}};
    if (spawned.stderr_fd >= 0) captures.push_back({spawned.stderr_fd, &result.errors});
    read_all(captures, deadline);
    for (const auto& c : captures) close(c.fd);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    auto status = wait_for(spawned.pid, std::max(left, std::chrono::milliseconds(0)));
    if (!status) {
        // Timed out: the child is killed with zero grace and exit_code stays -1, with whatever
        // output was read.
        kill_and_wait(spawned.pid, std::chrono::milliseconds(0));
        return result;
    }
    // A signal death leaves exit_code at -1; exit(3) gives 3.
    if (WIFEXITED(*status)) result.exit_code = WEXITSTATUS(*status);
    return result;
}

}  // namespace holvex::test
