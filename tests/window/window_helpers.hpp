#pragma once

// What the window tests share: reading a file whole, waiting for a condition,
// the program's child processes as /proc shows them, and saving the screen.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/subprocess.hpp"

namespace holvex::test::window {

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Polls `done` every 50 ms until it holds, at most for `limit`.
template <class Condition>
bool eventually(Condition done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The living processes whose parent is `parent`, from /proc/PID/stat: the
// state and the parent's pid follow the name, which is in parentheses and may
// hold blanks.
inline std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto stat = read_file(entry.path() / "stat");
        const auto name_end = stat.rfind(')');
        if (name_end == std::string::npos) continue;  // it has ended meanwhile
        std::istringstream fields(stat.substr(name_end + 1));
        char state = 0;
        pid_t ppid = 0;
        if (fields >> state >> ppid && ppid == parent && state != 'Z') children.push_back(std::stoi(name));
    }
    return children;
}

// The name of a process's command, as /proc shows it (cut to 15 characters).
inline std::string command_of(pid_t pid) {
    auto name = read_file("/proc/" + std::to_string(pid) + "/comm");
    if (name.ends_with('\n')) name.pop_back();
    return name;
}

// The engine's web processes started by `program` (their command names are
// cut to 15 characters in /proc).
inline std::vector<pid_t> web_processes_of(pid_t program) {
    std::vector<pid_t> found;
    for (const pid_t pid : children_of(program))
        if (command_of(pid) == "WebKitWebProces") found.push_back(pid);
    return found;
}

// Saves the whole screen of X display `display` as window-screenshots/NAME.png,
// frames and native dialogs included, once what the last input set moving
// (the tree's motion, a panel) has come to rest. The X server's picture rather
// than the engine's, which WebKit gives a WebDriver session only for views
// drawn through the GPU.
inline void save_screen(const std::string& display, const std::string& name) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::filesystem::path folder = HOLVEX_BINARY_DIR "/window-screenshots";
    std::filesystem::create_directories(folder);
    const auto grabbed = run_process(
        {"/usr/bin/python3", HOLVEX_SOURCE_DIR "/tests/support/grab_screen.py", (folder / (name + ".png")).string()},
        {}, with_env({"DISPLAY=" + display}));
    EXPECT_EQ(grabbed.exit_code, 0) << "the screen of " << name << " was not saved";
}

}  // namespace holvex::test::window
