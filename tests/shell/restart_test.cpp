// The restart's failure: what the new process must own is released first,
// and this process goes on with the system's error. (A restart that starts
// is tested through the commands, in a process of its own.)

#include "shell/restart.hpp"

#include <gtest/gtest.h>

#include "support/run_async.hpp"

namespace holvex::test {
namespace {

TEST(Restart, AnExecutableThatCannotStartIsAnErrorAfterTheRelease) {
    core::Runtime runtime{2, 1};
    bool released = false;
    shell::Restart restart("/nonexistent/holvex-desktop", {"holvex-desktop", "--project", "a b.holvex"},
                           [&released]() -> core::awaitable<void> {
                               released = true;
                               co_return;
                           });
    auto restarted = run_for(runtime, restart.run());
    ASSERT_TRUE(restarted);
    ASSERT_FALSE(*restarted);
    EXPECT_EQ(restarted->error().message(), "cannot start \"/nonexistent/holvex-desktop\": No such file or directory");
    EXPECT_TRUE(released);
}

TEST(Restart, TheRunningExecutableIsThisProgram) {
    auto executable = shell::running_executable();
    ASSERT_TRUE(executable);
    EXPECT_EQ(executable->filename(), "holvex_shell_tests");
}

}  // namespace
}  // namespace holvex::test
