#pragma once

// The CPU time a process has used so far, and the memory it holds, as the
// kernel counts them, for benchmarks that set a peer process's beside ours.

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace holvex::bench {

// Seconds of user and system time of `pid` (fields 14 and 15 of its stat).
inline double cpu_seconds(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The name in parentheses may hold spaces: the fields count from after it.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) user = std::stoull(field);
        if (i == 15) system = std::stoull(field);
    }
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// MiB of memory that `pid` holds resident (VmRSS of its status).
inline double resident_mib(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/status", pid));
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024;
    return 0;
}

inline double cpu_seconds(const std::vector<pid_t>& pids) {
    double total = 0;
    for (pid_t pid : pids) total += cpu_seconds(pid);
    return total;
}

// The processes of `now` that `before` did not have: those a new session brought.
inline std::vector<pid_t> added(const std::vector<pid_t>& before, const std::vector<pid_t>& now) {
    std::vector<pid_t> out;
    for (pid_t pid : now)
        if (std::find(before.begin(), before.end(), pid) == before.end()) out.push_back(pid);
    return out;
}

}  // namespace holvex::bench
