// The files we create hold settings and secrets: they are the user's alone.
// A file that exists keeps the mode its owner gave it.

#include <sys/stat.h>

#include <functional>

#include "config/app.hpp"
#include "config/project.hpp"
#include "config_fixture.hpp"

namespace {

using namespace holvex_desktop;
using holvex::test::ConfigTest;
namespace fs = std::filesystem;

class FileModes : public ConfigTest {
protected:
    // The usual umask, under which a file created for everyone gets 0644.
    void SetUp() override {
        ConfigTest::SetUp();
        // umask returns the old mask, which TearDown restores so later tests see the process's own
        // setting.
        previous_umask_ = ::umask(022);
    }
    void TearDown() override {
        ::umask(previous_umask_);
        ConfigTest::TearDown();
    }

    static ::mode_t mode_of(const fs::path& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        // Keeps only the permission bits, dropping the file-type bits.
        return st.st_mode & 0777;
    }

    ::mode_t previous_umask_ = 0;
};

// Each case creates one file and returns its path. Under umask 022, getting 0600 shows the code
// sets the mode itself.
TEST_F(FileModes, NewFilesAreTheUsersAlone) {
    struct Case {
        const char* what;
        std::function<fs::path()> create;
    };
    const Case cases[] = {
        {"settings file",
         [&] {
             EXPECT_TRUE(run(config::app::load_app_config()));
             return util::config_file_path();
         }},
        {"new project file",
         [&] {
             EXPECT_TRUE(run(config::project::load_project(home_ / "new.holvex", true)));
             return home_ / "new.holvex";
         }},
        {"backup of an unparsable project file",
         [&] {
             write(home_ / "bad.holvex", "{");
             ::chmod((home_ / "bad.holvex").c_str(), 0644);
             EXPECT_TRUE(run(config::project::load_project(home_ / "bad.holvex", false)));
             for (const auto& name : others(home_, "bad.holvex"))
                 if (name.starts_with("bad.holvex.backup-")) return home_ / name;
             // This path does not exist, so mode_of's stat check fails and reports the missing
             // backup.
             return home_ / "no backup";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(mode_of(c.create()), 0600u);
    }
}

// The files exist before saving with modes 0640 and 0644. Both saves must leave those modes as
// they were.
TEST_F(FileModes, ExistingFilesKeepTheirMode) {
    const auto settings = home_ / "config.json";
    const auto project_path = home_ / "shared.holvex";
    write(settings, "{}");
    write(project_path, "{}");
    ::chmod(settings.c_str(), 0640);
    ::chmod(project_path.c_str(), 0644);

    EXPECT_TRUE(run(config::app::save_app_config(settings, config::app::AppConfigInner::defaults())));
    auto project = run(config::project::load_project(project_path, false));
    ASSERT_TRUE(project);
    EXPECT_TRUE(run(config::project::save_active_project(*project)));
    EXPECT_EQ(mode_of(settings), 0640u);
    EXPECT_EQ(mode_of(project_path), 0644u);
}

}  // namespace
