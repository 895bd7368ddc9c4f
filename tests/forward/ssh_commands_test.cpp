/*
 * Tests how the SSH commands open a terminal. A shell script named by TERMINAL writes each
 * argument it gets in brackets to a file, so the test can check that the session command reaches
 * the terminal as separate arguments and that shell metacharacters in them are never run. A second
 * test leaves no terminal to find and checks the exact error text.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "forward/ssh/commands.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace holvex_desktop::forward::ssh;

namespace {

// Polls every 10 ms, at most 500 times (about five seconds), then waits 20 ms more so the writer
// can finish; a file that never appears reads as an empty string.
std::string wait_for_file(const fs::path& path) {
    for (int i = 0; i < 500 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        // The old value is kept only when the variable was set, so the destructor can tell unset
        // apart from empty.
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace

TEST(SshOpenTerminal, TheSessionLineIsPassedAsOneArgumentPerValue) {
    holvex::test::TempDir dir;
    // A stand-in terminal that records how it was asked to run the command.
    const auto fake = dir / "fake-terminal";
    const auto out = dir / "argv";
    // One redirect after the loop writes all arguments at once; an argument split or joined
    // differently would show as different brackets.
    std::ofstream(fake) << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > '" << out.string() << "'\n";
    fs::permissions(fake, fs::perms::owner_all);
    ScopedEnv terminal("TERMINAL", fake.string());

    // If the id went through a shell, the touch would create a file named injected, which the last
    // two checks look for.
    SshConnection connection{"x & y; touch injected", "name", {}};
    const fs::path project = dir / "my project" / "a\"b.holvex";
    EXPECT_TRUE(commands::open_terminal(connection, project));
    const auto self = fs::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(wait_for_file(out),
              "[-e][" + self + "][--project][" + project.string() + "][ssh][--connection][x & y; touch injected]");
    EXPECT_FALSE(fs::exists(fs::current_path() / "injected"));
    EXPECT_FALSE(fs::exists(dir / "injected"));
}

TEST(SshOpenTerminal, NoTerminalGivesTheErrorText) {
    holvex::test::TempDir dir;
    ScopedEnv terminal("TERMINAL", "");
    // PATH names only the empty temp directory, so no terminal program can be found by name
    // either.
    ScopedEnv path("PATH", dir.path().string());
    const auto opened = commands::open_terminal(SshConnection{"c1", "n", {}}, dir / "p.holvex");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), "no terminal program found (set TERMINAL to one)");
}
