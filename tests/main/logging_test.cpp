// The log output of the executable run as a process: JSON lines on standard
// output, the filter variable, and the daily file.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "core/log_file.hpp"
#include "support/holvex_process.hpp"

namespace fs = std::filesystem;
namespace json = boost::json;
using holvex::test::HolvexHome;
using holvex::test::HolvexRun;
using holvex::test::run_holvex;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// The target of the settings loader's events; the tests find the settings event by it, and the
// project loader's event by the next constant.
constexpr const char* app_target = "holvex_desktop::config::app";
constexpr const char* project_target = "holvex_desktop::config::project";

// A run that logs two ERROR events: an unparsable settings file and an
// unparsable project file (both copied aside and replaced).
HolvexRun run_with_broken_files(const std::vector<std::string>& env) {
    // A fresh home on each call: the run copies the broken files aside and replaces them, so a
    // reused home would no longer hold them.
    HolvexHome home;
    fs::create_directories(home.config_file().parent_path());
    // "{broken" is not valid JSON, so reading the settings fails and logs an ERROR under
    // app_target.
    std::ofstream(home.config_file()) << "{broken";
    const auto project = home.write_project("p.holvex", "[broken");
    // c1 is not a connection in the broken project, so the run ends with status 1, as the first
    // test checks.
    return run_holvex(home, {"--project", project.string(), "ssh", "--connection", "c1"}, env);
}

// Parses each line of standard output as a JSON object. A line that is empty, not JSON, or not an
// object throws and fails the test, so the output may hold log lines only.
std::vector<json::object> json_lines(const std::string& out) {
    std::vector<json::object> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line).as_object());
    return lines;
}

std::vector<std::string> targets_of(const std::string& out) {
    std::vector<std::string> targets;
    for (const auto& line : json_lines(out)) targets.emplace_back(line.at("target").as_string());
    return targets;
}

// boost::json::object keeps its keys in insertion order, so the result shows the order in which
// the log line wrote them.
std::vector<std::string> keys_of(const json::object& object) {
    std::vector<std::string> keys;
    for (const auto& entry : object) keys.emplace_back(entry.key());
    return keys;
}

// Reads the whole file; a file that cannot be opened gives an empty string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(Logging, ConsoleEventsAreJsonLinesWithTheirKeysInOrder) {
    const auto run = run_with_broken_files({});
    ASSERT_EQ(run.exit_code, 1) << run.err;
    EXPECT_EQ(run.err, "Error: connection for ssh forward not found\n");
    const auto lines = json_lines(run.out);
    ASSERT_FALSE(lines.empty()) << run.out;
    const auto& first = lines.front();
    EXPECT_THAT(keys_of(first), ElementsAre("timestamp", "level", "fields", "target"));
    // A UTC time ending in Z; \d+ allows any number of fraction digits, but at least one.
    EXPECT_TRUE(std::regex_match(std::string(first.at("timestamp").as_string()),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d+Z)")));
    EXPECT_EQ(first.at("level"), "ERROR");
    EXPECT_EQ(first.at("target"), app_target);
    const auto& fields = first.at("fields").as_object();
    EXPECT_EQ(keys_of(fields).front(), "message");
    EXPECT_EQ(fields.at("message"), "could not deserialize config, trying to backup and create new config");
    EXPECT_TRUE(fields.contains("err"));
    // \x1b is the escape character that starts terminal colour sequences; none may appear in the
    // JSON output.
    EXPECT_THAT(run.out, Not(HasSubstr("\x1b")));
    EXPECT_THAT(targets_of(run.out), ::testing::Contains(project_target));
}

TEST(Logging, TheFilterVariableChoosesTheEvents) {
    struct Case {
        std::string value;  // of HOLVEX_LOG
        bool app;           // the settings event is written
        bool project;       // the project event is written
    };
    // A bare level, or a number, applies to all targets. target=level directives narrow it, and a
    // longer target overrides a shorter one, as the warn case with app=off shows. A bracketed
    // field name limits a directive to events with that field: {err} keeps both events, and {id}
    // keeps neither.
    const std::vector<Case> cases = {
        {"debug", true, true},
        {"4", true, true},
        {"off", false, false},
        {"holvex_desktop=trace", true, true},
        {"other=trace", false, false},
        {"holvex_desktop::config::project=error", false, true},
        {"warn,holvex_desktop::config::app=off", false, true},
        // One invalid directive drops the whole value: the default applies.
        {"off,a=b=c", true, true},
        {"holvex_desktop[{err}]=error", true, true},
        {"holvex_desktop[{id}]=error", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const auto run = run_with_broken_files({"HOLVEX_LOG=" + c.value});
        const auto targets = targets_of(run.out);
        // Compares whether the target is present, not how often, with the expected flag.
        EXPECT_EQ(std::count(targets.begin(), targets.end(), app_target) > 0, c.app);
        EXPECT_EQ(std::count(targets.begin(), targets.end(), project_target) > 0, c.project);
    }
}

TEST(Logging, TheFileLogWritesTheDailyFile) {
    // "0" writes the file just as "1" does; only the empty value in the test further down writes
    // none.
    for (const std::string value : {"1", "0"}) {
        SCOPED_TRACE(value);
        HolvexHome home;
        fs::create_directories(home.config_file().parent_path());
        std::ofstream(home.config_file()) << "{broken";
        // Dates taken before and after the run: a run across UTC midnight may name its file with
        // either date, so the lookup below tries both.
        const auto before = holvex::core::log::utc_date(std::chrono::system_clock::now());
        const auto run = run_holvex(home, {"ssh", "--connection", "c1"}, {"HOLVEX_FILE_LOG=" + value});
        const auto after = holvex::core::log::utc_date(std::chrono::system_clock::now());
        ASSERT_EQ(run.exit_code, 1) << run.err;
        auto file = home.logs_dir() / ("app.log." + before);
        if (!fs::exists(file)) file = home.logs_dir() / ("app.log." + after);
        ASSERT_TRUE(fs::exists(file));
        const auto text = read_file(file);
        // The file is plain text, with the level followed by the target, unlike the JSON lines on
        // the console.
        EXPECT_THAT(text, HasSubstr(std::string("ERROR ") + app_target));
        EXPECT_THAT(text, HasSubstr("could not deserialize config, trying to backup and create new config"));
        // The console output is there as well.
        EXPECT_THAT(targets_of(run.out), ElementsAre(app_target));
    }
}

// The log folder is the user's alone, whether the run makes it or finds it
// made open to others by an earlier version; its files are made so too.
TEST(Logging, TheLogFolderAndItsFilesAreTheUsersAlone) {
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "an open folder of an earlier run" : "no folder yet");
        HolvexHome home;
        if (existing) {
            fs::create_directories(home.logs_dir());
            ::chmod(home.logs_dir().c_str(), 0755);
        }
        const auto run = run_holvex(home, {"ssh", "--connection", "c1"}, {"HOLVEX_FILE_LOG=1"});
        ASSERT_EQ(run.exit_code, 1) << run.err;
        // Exactly 0700: the run narrows a folder that it finds at 0755.
        EXPECT_EQ(fs::status(home.logs_dir()).permissions(), fs::perms::owner_all);
        const std::vector<fs::directory_entry> files(fs::directory_iterator(home.logs_dir()), {});
        // A single entry, the daily log, which must be 0600.
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files.front().status().permissions(), fs::perms::owner_read | fs::perms::owner_write);
    }
}

TEST(Logging, AnEmptyFileLogVariableWritesNoFile) {
    HolvexHome home;
    const auto run = run_holvex(home, {"ssh", "--connection", "c1"}, {"HOLVEX_FILE_LOG="});
    EXPECT_EQ(run.exit_code, 1);
    // With an empty value not even the folder is made.
    EXPECT_FALSE(fs::exists(home.logs_dir()));
}

TEST(Logging, ALogFolderThatCannotBeCreatedEndsTheStart) {
    HolvexHome home;
    // A file where the application's data folder should be.
    std::ofstream(home.path() / "data" / "holvex") << "x";
    // A regular file stands where the data folder goes, so the log folder cannot be created under
    // it, and the start fails before --version prints anything.
    const auto run = run_holvex(home, {"--version"}, {"HOLVEX_FILE_LOG=1"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_THAT(run.err, ::testing::StartsWith("Error: "));
    EXPECT_THAT(run.out, IsEmpty());
}
