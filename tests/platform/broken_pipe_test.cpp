#include "platform/broken_pipe.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "support/subprocess.hpp"

namespace {

// The signal sets of /proc/<pid>/status, as hexadecimal masks.
bool ignores_broken_pipe(const std::string& status) {
    const auto line = status.find("SigIgn:");
    if (line == std::string::npos) return true;
    const unsigned long long mask = std::strtoull(status.c_str() + line + 7, nullptr, 16);
    return (mask >> (SIGPIPE - 1)) & 1;
}

}  // namespace

TEST(BrokenPipe, AWriteFailsAndProgramsStartedLaterKeepTheDefault) {
    holvex::platform::ignore_broken_pipe();
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    ::close(pipe[0]);
    EXPECT_EQ(::write(pipe[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    ::close(pipe[1]);

    // SIG_IGN would be inherited through exec; a shell or ssh started from
    // here would then never end on a broken pipe.
    const auto child =
        holvex::test::run_process({"/bin/cat", "/proc/self/status"}, {}, holvex::test::capturing_stdout());
    ASSERT_EQ(child.exit_code, 0);
    EXPECT_FALSE(ignores_broken_pipe(child.output)) << child.output;
}
