/*
 * Exercises loading, saving and backing up the JSON app config under the fixture's home_, plus the
 * folder and backup helpers. default_text rebuilds the exact pretty-printed file that a fresh load
 * writes, so tests compare bytes on disk rather than parsed values. Calls that return awaitables
 * go through the fixture's run, files through write and read, and recorded log events are checked
 * through events_. A load rewrites the file only when it is missing or cannot be parsed. A file
 * that parses, even a partial one, is left byte for byte as it was.
 */
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include "config/app.hpp"
#include "config/project.hpp"
#include "config_fixture.hpp"

namespace {

using namespace holvex_desktop;
using holvex::test::ConfigTest;
namespace fs = std::filesystem;

// Both activeProject and the single known project point at the default project path, so the
// expected text depends on where home_ puts that path. The keys appear in the order a save writes
// them, with two-space indentation and no trailing newline.
std::string default_text() {
    const auto p = config::project::default_project_path().string();
    return "{\n  \"activeProject\": \"" + p +
           "\",\n  \"knownProjects\": [\n    {\n      \"name\": \"default\",\n"
           "      \"path\": \"" +
           p +
           "\"\n    }\n  ],\n  \"settings\": {\n    \"startupUpdateCheck\": true,\n"
           "    \"startupUpdateInstall\": true,\n    \"enableUnsafeSsh\": false\n  }\n}";
}

using Settings = ConfigTest;

// Config files live under the .config base, and state and logs live under the .local/share base,
// both below home_.
TEST_F(Settings, FoldersFollowTheBases) {
    const auto& dirs = util::project_dirs();
    EXPECT_EQ(dirs.config_dir, home_ / ".config/holvex/app/config");
    EXPECT_EQ(dirs.config_local_dir, home_ / ".local/share/holvex/app/config");
    EXPECT_EQ(util::config_file_path(), home_ / ".config/holvex/app/config/config.json");
    EXPECT_EQ(config::project::default_project_path(), home_ / ".config/holvex/app/config/default.holvex");
    EXPECT_EQ(util::state_file_path(), home_ / ".local/share/holvex/app/config/.state");
    EXPECT_EQ(util::logs_dir(), home_ / ".local/share/holvex/app/data/logs");
    // project_dirs hands back the same object on every call, which the address comparison checks.
    // It is not a fresh copy.
    EXPECT_EQ(&util::project_dirs(), &dirs);
}

// The first load creates the file from the defaults. The second load reads that file back and does
// not rewrite it, so the text is still identical afterwards.
TEST_F(Settings, MissingFileIsCreatedWithDefaults) {
    auto config = run(config::app::load_app_config());
    ASSERT_TRUE(config) << config.error().debug();
    EXPECT_EQ(read(util::config_file_path()), default_text());
    auto inner = contents((*config)->inner);
    EXPECT_EQ(inner, config::app::AppConfigInner::defaults());
    auto again = run(config::app::load_app_config());
    ASSERT_TRUE(again);
    EXPECT_EQ(contents((*again)->inner), inner);
    EXPECT_EQ(read(util::config_file_path()), default_text());
}

// Each missing key takes its default, and because "{}" parses, the file is not rewritten to the
// full form.
TEST_F(Settings, EmptyObjectGivesDefaultsAndStays) {
    write(util::config_file_path(), "{}");
    auto config = run(config::app::load_app_config());
    ASSERT_TRUE(config);
    EXPECT_EQ(contents((*config)->inner), config::app::AppConfigInner::defaults());
    EXPECT_EQ(read(util::config_file_path()), "{}");
}

// The cases are an empty file, whitespace only, a byte-order mark before valid JSON, a null
// settings object, trailing text after the object, and a duplicated key. Each one must be treated
// as unparsable rather than tolerated.
TEST_F(Settings, UnparsableFilesAreBackedUpAndReplaced) {
    const char* cases[] = {
        "", "  \n ", "\xef\xbb\xbf{}", R"({"settings": null})", "{} x", R"({"settings":{},"settings":{}})"};
    for (const char* text : cases) {
        // Clearing home_ on each pass keeps backups from earlier cases out of the count, so
        // exactly one backup is expected.
        fs::remove_all(home_);
        write(util::config_file_path(), text);
        const auto before = events_->events().size();
        auto config = run(config::app::load_app_config());
        ASSERT_TRUE(config) << config.error().debug();
        EXPECT_EQ(read(util::config_file_path()), default_text());
        const auto backups = others(util::config_file_path().parent_path(), "config.json");
        ASSERT_EQ(backups.size(), 1u) << text;
        EXPECT_TRUE(backups[0].starts_with("config.json.backup-")) << backups[0];
        // The backup holds the rejected text unchanged, and a new default file replaces it.
        EXPECT_EQ(read(util::config_file_path().parent_path() / backups[0]), text);
        const auto events = events_->events();
        ASSERT_EQ(events.size(), before + 1);
        EXPECT_EQ(events.back().message, "could not deserialize config, trying to backup and create new config");
        EXPECT_EQ(events.back().target, "holvex_desktop::config::app");
        EXPECT_EQ(events.back().level, holvex::core::log::Level::error);
        ASSERT_EQ(events.back().fields.size(), 1u);
        EXPECT_EQ(events.back().fields[0].name, "err");
        // The err field carries the parser's position, so the message contains " at line ".
        EXPECT_NE(events.back().fields[0].value.as_string().find(" at line "), std::string::npos);
    }
}

// Bytes that are not UTF-8 fail as a read error, not as a parse error. The load then fails
// outright, with no backup and no replacement.
TEST_F(Settings, InvalidUtf8IsNotTouched) {
    write(util::config_file_path(), "{\"activeProject\": \"\xff\"}");
    auto config = run(config::app::load_app_config());
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().display(), "could not read config file");
    EXPECT_EQ(read(util::config_file_path()), "{\"activeProject\": \"\xff\"}");
    EXPECT_TRUE(others(util::config_file_path().parent_path(), "config.json").empty());
}

TEST_F(Settings, FailedBackupLeavesTheFileAndFails) {
    write(util::config_file_path(), "not json");
    // Directories in the way of every backup name of the next seconds.
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Five seconds of names cover the gap between this clock reading and the one the load takes
    // when it names its backup.
    for (auto s = now; s < now + 5; ++s)
        fs::create_directories(util::config_file_path().parent_path() / ("config.json.backup-" + std::to_string(s)) /
                               "x");
    auto config = run(config::app::load_app_config());
    ASSERT_FALSE(config);
    EXPECT_EQ(read(util::config_file_path()), "not json");
    bool logged = false;
    // The backup's own failure is logged, and the load then fails rather than overwriting the
    // unbacked file.
    for (const auto& e : events_->events()) logged = logged || e.message == "could not backup file";
    EXPECT_TRUE(logged);
}

// Missing settings keys take their defaults, giving {true, true, true} here. Known projects are
// deduplicated by path, with the first entry kept. "/p//a.holvex" and "/p/./a.holvex" count as the
// same path as "/p/a.holvex", while "/p/A.holvex" differs only in case and is kept. The
// two-element array form is accepted as well.
TEST_F(Settings, PartialSettingsAndKnownProjectsByPath) {
    write(util::config_file_path(), R"({"settings": {"enableUnsafeSsh": true}, "knownProjects": [
        {"name": "first", "path": "/p/a.holvex"}, {"name": "second", "path": "/p//a.holvex"},
        {"name": "upper", "path": "/p/A.holvex"}, ["dot", "/p/./a.holvex"]], "unknown": 1})");
    auto config = run(config::app::load_app_config());
    ASSERT_TRUE(config) << config.error().debug();
    auto inner = contents((*config)->inner);
    EXPECT_EQ(inner.settings, (client::AppSettings{true, true, true}));
    ASSERT_EQ(inner.known_projects.size(), 2u);
    EXPECT_EQ(inner.known_projects.entries()[0].name, "first");
    EXPECT_EQ(inner.known_projects.entries()[1].name, "upper");
    // Loading leaves the unknown key in the file, but saving writes only the fields it knows, so
    // the key disappears.
    EXPECT_NE(read(util::config_file_path()).find("unknown"), std::string::npos);
    auto saved = run(config::app::save_app_config((*config)->path, inner));
    ASSERT_TRUE(saved);
    EXPECT_EQ(read(util::config_file_path()).find("unknown"), std::string::npos);
}

// A save through a symlink must write the target, keep the link in place, keep the target's 0640
// mode, and leave no extra file beside the target.
TEST_F(Settings, SavingThroughALinkKeepsLinkAndPermissions) {
    const auto real = home_ / "elsewhere" / "real.json";
    write(real, "{}");
    ::chmod(real.c_str(), 0640);
    fs::create_directories(util::config_file_path().parent_path());
    fs::create_symlink(real, util::config_file_path());
    auto saved = run(config::app::save_app_config(util::config_file_path(), config::app::AppConfigInner::defaults()));
    ASSERT_TRUE(saved) << saved.error().debug();
    EXPECT_TRUE(fs::is_symlink(util::config_file_path()));
    EXPECT_EQ(read(real), default_text());
    struct stat st {};
    ::stat(real.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(others(real.parent_path(), "real.json").size(), 0u);
}

// With the file-size limit at 16 bytes, the new text cannot be written. The old contents must
// survive, and nothing may be left next to config.json.
TEST_F(Settings, FailedWriteLeavesOldContents) {
    const std::string old = std::string(4096, ' ') + "{}";
    write(util::config_file_path(), old);
    // Writes beyond 16 bytes fail (EFBIG) while the limit holds.
    std::signal(SIGXFSZ, SIG_IGN);
    // The saved limit is put back straight after the call and before any assertion, so a failing
    // check cannot leave later tests limited.
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 16;
    ::setrlimit(RLIMIT_FSIZE, &small);
    auto result = run(config::app::save_app_config(util::config_file_path(), config::app::AppConfigInner::defaults()));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "could not write config file");
    EXPECT_EQ(read(util::config_file_path()), old);
    EXPECT_TRUE(others(util::config_file_path().parent_path(), "config.json").empty());
}

// A save does not create a missing parent folder. Separately, a path that is not valid UTF-8 fails
// during serialization, and the reason is kept as the second entry of the error chain.
TEST_F(Settings, UnwritablePathsFail) {
    auto saved =
        run(config::app::save_app_config(home_ / "missing" / "config.json", config::app::AppConfigInner::defaults()));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().display(), "could not write config file");
    auto inner = config::app::AppConfigInner::defaults();
    inner.active_project = "/p/\xff.holvex";
    auto bad = run(config::app::save_app_config(util::config_file_path(), inner));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().display(), "could not serialize config");
    EXPECT_EQ(bad.error().chain().at(1), "path contains invalid UTF-8 characters");
}

TEST_F(Settings, FolderHelpers) {
    // "/" has no parent, so creating its parent folder fails and the path is quoted in the
    // message.
    auto no_parent = run(util::create_parent_dir("/", true));
    ASSERT_FALSE(no_parent);
    EXPECT_EQ(no_parent.error().display(), "no parent for path found: \"/\"");
    // Only the folders above the file are made, not the file itself. A second call on existing
    // folders still succeeds.
    EXPECT_TRUE(run(util::create_parent_dir(home_ / "a" / "b" / "file", true)));
    EXPECT_TRUE(fs::is_directory(home_ / "a" / "b"));
    EXPECT_FALSE(fs::exists(home_ / "a" / "b" / "file"));
    EXPECT_TRUE(run(util::create_parent_dir(home_ / "a" / "b" / "file", true)));

    // Backing up a missing file fails and logs err, path and backup_path. The path is logged in
    // quoted debug form.
    EXPECT_FALSE(run(util::backup_file(home_ / "missing.json")));
    const auto events = events_->events();
    ASSERT_FALSE(events.empty());
    const auto& e = events.back();
    EXPECT_EQ(e.message, "could not backup file");
    EXPECT_EQ(e.target, "holvex_desktop::util");
    ASSERT_EQ(e.fields.size(), 3u);
    EXPECT_EQ(e.fields[0].name, "err");
    EXPECT_EQ(e.fields[1].name, "path");
    EXPECT_EQ(e.fields[1].value.as_string(), "\"" + (home_ / "missing.json").string() + "\"");
    EXPECT_EQ(e.fields[2].name, "backup_path");
}

}  // namespace
