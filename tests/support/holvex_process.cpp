/*
 * Starts the desktop executable in a throwaway home with a cleaned environment, and serialises
 * such starts with an exclusive flock on a fixed file in the temporary folder. Within one process
 * that flock is shared: InstanceSocketLock objects count themselves in one process-wide hold. The
 * first lock takes the flock, and the last one closes it unless keep_for_process was called.
 * run_holvex builds the env-wrapped command through HolvexHome, holds a lock for the run and reads
 * the child's standard error back from a file in the home.
 */
#include "support/holvex_process.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/subprocess.hpp"

namespace holvex::test {

namespace fs = std::filesystem;

std::string holvex_executable() {
    return std::string(HOLVEX_BINARY_DIR) + "/holvex-desktop";
}

namespace {

// fd is the flock descriptor, -1 while not held; holders counts live InstanceSocketLock objects;
// mutex guards all three fields.
struct ProcessHold {
    std::mutex mutex;
    int fd = -1;
    int holders = 0;
    bool for_process = false;
};

ProcessHold& process_hold() {
    // Never deleted, so the hold stays valid for lock destructors that run during static
    // destruction.
    static ProcessHold* hold = new ProcessHold;
    return *hold;
}

int take_file_lock() {
    const auto path = fs::temp_directory_path() / "holvex-instance-socket-tests.lock";
    // O_CREAT lets whichever test process comes first create the file; O_CLOEXEC keeps the
    // descriptor, and with it the lock, out of started children.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) throw std::runtime_error("cannot open " + path.string());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    // Retries the non-blocking lock every 10 ms for up to a minute; any error other than
    // EWOULDBLOCK fails at once and closes the descriptor.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() > deadline) {
            ::close(fd);
            throw std::runtime_error("cannot take the instance socket lock");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return fd;
}

}  // namespace

InstanceSocketLock::InstanceSocketLock() {
    auto& hold = process_hold();
    std::lock_guard lock(hold.mutex);
    // Only the first holder in the process takes the file lock; later ones only raise the count.
    if (hold.fd < 0) hold.fd = take_file_lock();
    ++hold.holders;
}

InstanceSocketLock::~InstanceSocketLock() {
    auto& hold = process_hold();
    std::lock_guard lock(hold.mutex);
    // Closing the descriptor releases the flock; with for_process set it stays open until the
    // process exits.
    if (--hold.holders == 0 && !hold.for_process) {
        ::close(hold.fd);
        hold.fd = -1;
    }
}

void InstanceSocketLock::keep_for_process() {
    auto& hold = process_hold();
    std::lock_guard lock(hold.mutex);
    hold.for_process = true;
}

// config and data are created up front, because command() exports them as XDG_CONFIG_HOME and
// XDG_DATA_HOME.
HolvexHome::HolvexHome() : dir_("holvex-home") {
    fs::create_directories(path() / "config");
    fs::create_directories(path() / "data");
}

fs::path HolvexHome::config_file() const {
    // Lies under the home's config folder, which command() exports as XDG_CONFIG_HOME.
    return path() / "config" / "holvex" / "app" / "config" / "config.json";
}

fs::path HolvexHome::logs_dir() const {
    return path() / "data" / "holvex" / "app" / "data" / "logs";
}

fs::path HolvexHome::instance_dir() const {
    return path() / "data" / "holvex" / "app" / "data" / "instance";
}

std::vector<std::string> HolvexHome::command(const std::vector<std::string>& argv,
                                             const std::vector<std::string>& extra_env) const {
    // env -u removes each inherited variable before the assignments apply. extra_env entries come
    // after these, so a NAME=VALUE there overrides HOME or an XDG folder.
    std::vector<std::string> command = {"/usr/bin/env",
                                        "-u",
                                        "HOLVEX_LOG",
                                        "-u",
                                        "HOLVEX_FILE_LOG",
                                        "-u",
                                        "DISPLAY",
                                        "-u",
                                        "WAYLAND_DISPLAY",
                                        "HOME=" + path().string(),
                                        "XDG_CONFIG_HOME=" + (path() / "config").string(),
                                        "XDG_DATA_HOME=" + (path() / "data").string()};
    command.insert(command.end(), extra_env.begin(), extra_env.end());
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

fs::path HolvexHome::write_project(const std::string& name, const std::string& json) const {
    const auto file = path() / name;
    // Truncates any earlier file of that name.
    std::ofstream(file) << json;
    return file;
}

HolvexRun run_holvex(const HolvexHome& home, const std::vector<std::string>& args,
                     const std::vector<std::string>& extra_env, std::chrono::milliseconds timeout) {
    std::vector<std::string> argv = {holvex_executable()};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    // Standard error goes to a file in the home and is read back once run_process returns.
    options.stderr_path = (home.path() / "stderr").string();
    // Held across run_process and released when run_holvex returns.
    InstanceSocketLock lock;
    auto result = run_process(home.command(argv, extra_env), {}, options, timeout);
    std::ifstream err(options.stderr_path);
    // Reads the whole file; a stream that failed to open yields an empty text.
    return {result.exit_code, std::move(result.output), std::string(std::istreambuf_iterator<char>(err), {})};
}

}  // namespace holvex::test
