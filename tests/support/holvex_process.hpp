#pragma once

// Runs the holvex-desktop executable of this build as a process, with a home
// of its own:
//
//   holvex::test::HolvexHome home;
//   auto run = holvex::test::run_holvex(home, {"--project", path, "ssh", "--connection", "c1"});
//   run.exit_code, run.out (standard output), run.err (standard error)
//
// Every start of the executable takes part in the single-instance protocol on
// the socket name of the user (in its runtime folder, or without one in the
// home's data folder), so tests that start it, or that claim that name
// themselves, hold an InstanceSocketLock: they run one at a time, also across
// test processes.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace holvex::test {

std::string holvex_executable();

// Held by a whole process: the locks of one process share one hold.
class InstanceSocketLock {
public:
    // Waits (at most a minute) for the lock; throws std::runtime_error when it cannot be had.
    InstanceSocketLock();
    ~InstanceSocketLock();
    InstanceSocketLock(const InstanceSocketLock&) = delete;
    InstanceSocketLock& operator=(const InstanceSocketLock&) = delete;

    // Keeps the lock until this process ends: for a test process that has
    // claimed the socket name itself, which it keeps until it ends.
    static void keep_for_process();
};

// HOME, XDG_CONFIG_HOME and XDG_DATA_HOME in a fresh temporary folder; the
// filter and file-log variables and the display unset unless a run sets them.
class HolvexHome {
public:
    HolvexHome();

    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path config_file() const;  // the settings file "config.json"
    std::filesystem::path logs_dir() const;
    // The single-instance socket's folder without a private runtime folder.
    std::filesystem::path instance_dir() const;
    // The command that runs `argv` in this home: env with the variables, then `argv`.
    std::vector<std::string> command(const std::vector<std::string>& argv,
                                     const std::vector<std::string>& extra_env = {}) const;
    // Writes a project file into the home and gives its path.
    std::filesystem::path write_project(const std::string& name, const std::string& json) const;

private:
    TempDir dir_;
};

struct HolvexRun {
    int exit_code = -1;  // -1 when killed or timed out
    std::string out;
    std::string err;
};

// Runs the executable with `args` (standard input empty, not a terminal),
// holding the instance socket lock.
HolvexRun run_holvex(const HolvexHome& home, const std::vector<std::string>& args,
                     const std::vector<std::string>& extra_env = {},
                     std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace holvex::test
