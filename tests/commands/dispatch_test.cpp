// The dispatcher's table, argument errors and replies, and the settings and
// project commands through it.

#include <fstream>

#include "commands_fixture.hpp"
#include "config/app.hpp"

namespace holvex::test {
namespace {

namespace fs = std::filesystem;
using holvex_desktop::config::app::AppConfig;
using holvex_desktop::config::app::AppConfigInner;

// Names are matched exactly. A trailing space, a different first letter or an empty name each gets
// "command NAME not found" with the name echoed as given, so the trailing-space case shows two
// spaces.
TEST_F(CommandsTest, UnknownNamesAreRefusedExactly) {
    const std::pair<const char*, const char*> cases[] = {
        {"GREET", R"(err "command GREET not found")"},
        {"config_get_settings ", R"(err "command config_get_settings  not found")"},
        {"", R"(err "command  not found")"},
        {"Config_get_settings", R"(err "command Config_get_settings not found")"},
    };
    for (const auto& [name, reply] : cases) EXPECT_EQ(call(name, "{}"), reply) << name;
}

// Each error has the form "invalid args `KEY` for command `COMMAND`: REASON". REASON is either a
// missing required key or a type mismatch, as in the string "true" given where a boolean is
// expected.
TEST_F(CommandsTest, ArgumentErrorsNameKeyCommandAndReason) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"validate_connection", "{}",
         "err \"invalid args `connection` for command `validate_connection`: command validate_connection missing "
         "required key connection\""},
        {"config_change_project", R"({"projectPath":"/x.holvex"})",
         "err \"invalid args `newProject` for command `config_change_project`: command config_change_project "
         "missing required key newProject\""},
        // Keys are read in table order: the first missing one is reported.
        {"config_change_project", "{}",
         "err \"invalid args `projectPath` for command `config_change_project`: command config_change_project "
         "missing required key projectPath\""},
        {"config_change_project", R"({"projectPath":"/x.holvex","newProject":"true"})",
         "err \"invalid args `newProject` for command `config_change_project`: invalid type: string \\\"true\\\", "
         "expected a boolean\""},
        {"kubernetes_get_services_for_namespace", R"({"namespace":"default"})",
         "err \"invalid args `connection` for command `kubernetes_get_services_for_namespace`: command "
         "kubernetes_get_services_for_namespace missing required key connection\""},
        {"kubernetes_get_services_for_namespace", R"({"connection":{"id":"k","name":"n","config":{"type":"infer"}}})",
         "err \"invalid args `namespace` for command `kubernetes_get_services_for_namespace`: command "
         "kubernetes_get_services_for_namespace missing required key namespace\""},
        {"ssh_open_terminal", R"({"connection":{"type":"ssh","id":"s","name":"n"}})",
         "err \"invalid args `connection` for command `ssh_open_terminal`: missing field `connections`\""},
        {"start_forwards", R"({"forwards":{}})",
         "err \"invalid args `forwards` for command `start_forwards`: invalid type: map, expected a sequence\""},
    };
    // Name and args go into the failure message, so a mismatch shows which case failed.
    for (const auto& [name, args, reply] : cases) EXPECT_EQ(call(name, args), reply) << name << " " << args;
    // None of these bodies ran: no project was loaded or created.
    EXPECT_FALSE(fs::exists("/x.holvex"));
}

// A key the command does not read is ignored: get_active_forwards takes no arguments but accepts
// "forwards", and with nothing running it replies with an empty list.
TEST_F(CommandsTest, ExtraKeysAreIgnored) {
    EXPECT_EQ(call("config_get_settings", R"({"unused":[1,2]})"),
              R"(ok {"startupUpdateCheck":true,"startupUpdateInstall":true,"enableUnsafeSsh":false})");
    EXPECT_EQ(call("get_active_forwards", R"({"forwards":[]})"), "ok []");
}

// The settings object replaces the whole settings. A key left out takes its default instead of
// keeping the earlier value, so the second save with {} turns startupUpdateCheck back to true and
// enableUnsafeSsh back to false.
TEST_F(CommandsTest, SetSettingsSavesAndLeftOutKeysTakeTheirDefaults) {
    EXPECT_EQ(call("config_set_settings", R"({"settings":{"startupUpdateCheck":false,"enableUnsafeSsh":true}})"),
              "ok null");
    EXPECT_EQ(call("config_get_settings", "{}"),
              R"(ok {"startupUpdateCheck":false,"startupUpdateInstall":true,"enableUnsafeSsh":true})");
    EXPECT_EQ(call("config_set_settings", R"({"settings":{}})"), "ok null");
    EXPECT_EQ(call("config_get_settings", "{}"),
              R"(ok {"startupUpdateCheck":true,"startupUpdateInstall":true,"enableUnsafeSsh":false})");
    // The saved file is read back to check that the last save reached disk with the default value
    // written out.
    std::ifstream in(dir_ / "config.json");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("\"enableUnsafeSsh\": false"), std::string::npos) << text;
}

TEST_F(CommandsTest, FailedSettingsSaveKeepsTheNewSettingsInMemory) {
    // Registering a config under a directory that does not exist replaces the fixture's config, so
    // the save cannot write its file.
    app_->manage(std::make_shared<AppConfig>(dir_ / "gone" / "config.json", AppConfigInner::defaults()));
    EXPECT_EQ(call("config_set_settings", R"({"settings":{"startupUpdateInstall":false}})"),
              R"(err "could not write config file")");
    // The failed save still changed the settings in memory: startupUpdateInstall reads back false.
    EXPECT_EQ(call("config_get_settings", "{}"),
              R"(ok {"startupUpdateCheck":true,"startupUpdateInstall":false,"enableUnsafeSsh":false})");
}

TEST_F(CommandsTest, SetProjectOnlyForTheActivePath) {
    const std::string other = (dir_ / "other.holvex").string();
    // A project whose path differs from the active one is refused, and nothing is written for the
    // active project.
    EXPECT_EQ(call("config_set_project",
                   R"({"clientProject":{"name":"other","path":")" + other + R"(","expandedTreeNodes":["c"]}})"),
              R"(err "project that is getting set is not the active project")");
    EXPECT_FALSE(fs::exists(dir_ / "p.holvex"));

    // The same path written with repeated separators is the active project.
    const std::string same = dir_.path().string() + "//p.holvex";
    // The path is compared after normalization, so "dir//p.holvex" matches the active
    // dir/p.holvex.
    EXPECT_EQ(call("config_set_project",
                   R"({"clientProject":{"name":"x","path":")" + same + R"(","expandedTreeNodes":["c"]}})"),
              "ok null");
    // The reply keeps the name "p" and the normalized path, not the "x" or the doubled separator
    // sent, while expandedTreeNodes is taken from the client and the file is now written.
    EXPECT_EQ(call("config_get_project", "{}"), R"(ok {"name":"p","path":")" + (dir_ / "p.holvex").string() +
                                                    R"(","treeNodes":[],"expandedTreeNodes":["c"],"connections":[]})");
    EXPECT_TRUE(fs::exists(dir_ / "p.holvex"));
}

TEST_F(CommandsTest, ChangeProjectRecordsItAndRefusesAMissingFile) {
    const std::string missing = (dir_ / "missing.holvex").string();
    // With newProject false, a missing file is refused, and the app config is not saved.
    EXPECT_EQ(call("config_change_project", R"({"projectPath":")" + missing + R"(","newProject":false})"),
              R"(err "project config does not exist")");
    EXPECT_FALSE(fs::exists(dir_ / "config.json"));

    // With newProject true, the missing file becomes a new empty project named after its file
    // stem, "missing", and it is made active.
    EXPECT_EQ(
        call("config_change_project", R"({"projectPath":")" + missing + R"(","newProject":true})"),
        R"(ok {"name":"missing","path":")" + missing + R"(","treeNodes":[],"expandedTreeNodes":[],"connections":[]})");
    EXPECT_EQ(project_->get()->path, dir_ / "missing.holvex");
    auto list = call("config_get_projects_list", "{}");
    // The projects list now has the new entry with its name and path.
    EXPECT_NE(list.find(R"({"name":"missing","path":")" + missing + "\"}"), std::string::npos) << list;
    // The default project's file does not exist here, so the check drops it.
    EXPECT_EQ(list.find("\"default\""), std::string::npos) << list;
    std::ifstream in(dir_ / "config.json");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // Changing project saves the app config with the new activeProject path.
    EXPECT_NE(text.find("\"activeProject\": \"" + missing + "\""), std::string::npos) << text;
}

TEST_F(CommandsTest, AnErrorRepliesWithItsOutermostMessageOnly) {
    const auto path = dir_ / "binary.holvex";
    // The file cannot be parsed, yet the reply carries only the outer "could not read" message and
    // not the parse error beneath it.
    std::ofstream(path, std::ios::binary) << "{\xff}";
    EXPECT_EQ(call("config_change_project", R"({"projectPath":")" + path.string() + R"(","newProject":false})"),
              R"(err "could not read project config file")");
}

TEST_F(CommandsTest, AMissingSharedObjectIsAnErrorReply) {
    // With State registered as null, the lookup fails and the reply names the type.
    app_->manage<holvex_desktop::forward::State>(nullptr);
    EXPECT_EQ(call("get_active_forwards", "{}"), R"(err "shared object State is not registered")");
}

// Eight calls run at once from their own threads, even i calling get_active_forwards and odd i
// calling start_forwards with an empty list. Each must get its own "ok []" reply, none lost or
// mixed up.
TEST_F(CommandsTest, CallsInFlightTogetherAllGetTheirReply) {
    std::vector<std::future<std::string>> replies;
    for (int i = 0; i < 8; ++i) {
        replies.push_back(std::async(std::launch::async, [this, i] {
            return call(i % 2 ? "start_forwards" : "get_active_forwards", R"({"forwards":[]})");
        }));
    }
    for (auto& reply : replies) EXPECT_EQ(reply.get(), "ok []");
}

}  // namespace
}  // namespace holvex::test
