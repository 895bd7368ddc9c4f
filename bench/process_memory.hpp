#pragma once

// The memory of a program with all its helper processes: the proportional
// set size (PSS) of the process and of every descendant, as the kernel counts
// it in /proc/PID/smaps_rollup.

#include <fmt/format.h>
#include <sys/types.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace holvex::bench {

// The parent of `pid`, or -1 when it is gone.
inline pid_t parent_of(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto end = stat.rfind(')');
    if (end == std::string::npos) return -1;
    // After the name: the state, then the parent.
    std::istringstream fields(stat.substr(end + 2));
    std::string state;
    pid_t parent = -1;
    fields >> state >> parent;
    return parent;
}

// `root` and all its descendants now alive.
inline std::vector<pid_t> process_tree(pid_t root) {
    std::vector<pid_t> all;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") == std::string::npos) all.push_back(std::stoi(name));
    }
    std::vector<pid_t> tree = {root};
    // A child is listed before its own children only by chance: repeat until no more join.
    for (bool grew = true; grew;) {
        grew = false;
        for (pid_t pid : all) {
            if (std::find(tree.begin(), tree.end(), pid) != tree.end()) continue;
            if (std::find(tree.begin(), tree.end(), parent_of(pid)) != tree.end()) {
                tree.push_back(pid);
                grew = true;
            }
        }
    }
    return tree;
}

// The PSS of `pid` in KiB, 0 when it is gone.
inline double pss_kib(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/smaps_rollup", pid));
    for (std::string key; in >> key;) {
        double value = 0;
        if (key == "Pss:" && in >> value) return value;
        in.ignore(1 << 12, '\n');
    }
    return 0;
}

inline double tree_pss_mib(pid_t root) {
    double kib = 0;
    for (pid_t pid : process_tree(root)) kib += pss_kib(pid);
    return kib / 1024;
}

}  // namespace holvex::bench
