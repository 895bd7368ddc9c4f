// A folder only this user can enter: made so, tightened when it is wider,
// refused when it is not this user's own folder.

#include "platform/private_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "support/temp_dir.hpp"

namespace holvex::test {
namespace {

namespace fs = std::filesystem;

::mode_t mode_of(const fs::path& path) {
    // Uses lstat so a symlink reports its own mode rather than its target's. The mask 07777 keeps
    // the permission, setuid, setgid and sticky bits and drops the file-type bits, so a result
    // compares directly with 0700.
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Under the usual umask, with which a folder made for everyone gets 0755.
class PrivateDir : public ::testing::Test {
protected:
    // Fixing the umask at 022 makes folders created during the test come out 0755, which the last
    // check of the first test relies on. The destructor puts the earlier umask back.
    PrivateDir() : previous_umask_(::umask(022)) {}
    ~PrivateDir() override { ::umask(previous_umask_); }

    TempDir dir_{"holvex-private"};
    ::mode_t previous_umask_;
};

// Each case prepares a path and returns it. make_private_dir must then leave a directory of mode
// exactly 0700, whether it created it, narrowed it from 0777 or 0750, or found it at 0700.
TEST_F(PrivateDir, IsMadeOrTightenedToTheUsersAlone) {
    struct Case {
        const char* what;
        std::function<fs::path()> before;
    };
    const Case cases[] = {
        {"missing, with missing parents", [&] { return dir_ / "a/b/logs"; }},
        {"open to everyone",
         [&] {
             fs::create_directory(dir_ / "open");
             ::chmod((dir_ / "open").c_str(), 0777);
             return dir_ / "open";
         }},
        {"readable by its group",
         [&] {
             fs::create_directory(dir_ / "group");
             ::chmod((dir_ / "group").c_str(), 0750);
             return dir_ / "group";
         }},
        {"private already",
         [&] {
             fs::create_directory(dir_ / "private");
             ::chmod((dir_ / "private").c_str(), 0700);
             return dir_ / "private";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto path = c.before();
        const auto made = platform::make_private_dir(path);
        ASSERT_TRUE(made) << made.error().message();
        EXPECT_TRUE(fs::is_directory(path));
        EXPECT_EQ(mode_of(path), 0700u);
    }
    // The parents created on the way to a/b/logs take the 022 umask and are not narrowed, so only
    // the last component ends at 0700.
    EXPECT_EQ(mode_of(dir_ / "a"), 0755u);  // a parent is not ours alone
}

// A symlink to a directory and a regular file are both refused with the same message. The checks
// after the loop show that nothing was changed.
TEST_F(PrivateDir, WhatIsNotTheUsersOwnFolderIsRefusedAndLeftAsItIs) {
    fs::create_directory(dir_ / "target");
    ::chmod((dir_ / "target").c_str(), 0755);
    fs::create_directory_symlink(dir_ / "target", dir_ / "link");
    dir_.write("file", "x");
    struct Case {
        fs::path path;
        std::string error;
    };
    std::vector<Case> cases = {
        {dir_ / "link", "the folder \"" + (dir_ / "link").string() + "\" is a link or a file"},
        {dir_ / "file", "the folder \"" + (dir_ / "file").string() + "\" is a link or a file"},
    };
    // Only root can chown the folder to another uid, so the ownership case is added only when
    // running as root. The expected message names the owner by number.
    if (::geteuid() == 0) {
        fs::create_directory(dir_ / "theirs");
        ::chmod((dir_ / "theirs").c_str(), 0755);
        ASSERT_EQ(::chown((dir_ / "theirs").c_str(), 65534, 65534), 0);
        cases.push_back({dir_ / "theirs",
                         "the folder \"" + (dir_ / "theirs").string() + "\" belongs to user 65534, not to this user"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto made = platform::make_private_dir(c.path);
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error().message(), c.error);
    }
    // Following the link to chmod would have turned the target to 0700, so the 0755 shows the link
    // was refused before any change.
    EXPECT_EQ(mode_of(dir_ / "target"), 0755u);
    if (::geteuid() == 0) {
        EXPECT_EQ(mode_of(dir_ / "theirs"), 0755u);
    }
}

}  // namespace
}  // namespace holvex::test
