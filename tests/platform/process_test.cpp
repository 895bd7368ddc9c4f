/*
 * Checks three process helpers. find_on_path resolves a program name through PATH; spawn_detached
 * passes each argument as its own argv entry with no shell reading it; open_in_new_terminal
 * launches the program named by TERMINAL. The children run detached, so each result is read back
 * from a file the child writes, using wait_for_file.
 */
#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using namespace holvex::platform;

namespace {

// Polls up to 200 times at 10 ms (2 s in all) for the file to appear, then waits 20 ms more so a
// child still writing can finish. It returns an empty string if the file never shows.
std::string wait_for_file(const fs::path& path) {
    for (int i = 0; i < 200 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct TempDir {
    fs::path path = fs::temp_directory_path() / ("holvex-process-" + std::to_string(::getpid()));
    TempDir() { fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
};

}  // namespace

TEST(Process, FindsProgramsOnPath) {
    EXPECT_TRUE(find_on_path("sh"));
    EXPECT_FALSE(find_on_path("holvex-no-such-program"));
}

TEST(Process, SpawnedArgumentsAreNeverInterpreted) {
    TempDir dir;
    auto out = dir.path / "out";
    // sh -c receives the output path as $0 and the text as $1. If the text were interpreted, the &
    // would run touch and create injected in the working directory.
    ASSERT_TRUE(spawn_detached("sh", {"-c", "printf '%s' \"$1\" > \"$0\"", out.string(), "id & touch injected"}));
    EXPECT_EQ(wait_for_file(out), "id & touch injected");
    EXPECT_FALSE(fs::exists(fs::current_path() / "injected"));
    auto missing = spawn_detached("holvex-no-such-program", {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "No such file or directory");
}

TEST(Process, NewTerminalUsesTheTerminalVariableWithTheArgumentVector) {
    TempDir dir;
    // A stand-in terminal that records how it was asked to run the command.
    auto fake = dir.path / "fake-terminal";
    auto out = dir.path / "argv";
    {
        std::ofstream script(fake);
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > " << out.string() << "\n";
    }
    fs::permissions(fake, fs::perms::owner_all);
    ::setenv("TERMINAL", fake.c_str(), 1);
    ASSERT_TRUE(
        open_in_new_terminal({"/opt/my app/holvex-desktop", "--project", "a b.holvex", "ssh", "--connection", "x&y"}));
    ::unsetenv("TERMINAL");
    // -e comes first, followed by each element unchanged, with its spaces and & kept.
    EXPECT_EQ(wait_for_file(out), "[-e][/opt/my app/holvex-desktop][--project][a b.holvex][ssh][--connection][x&y]");
}
