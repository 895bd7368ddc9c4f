/*
 * Tests project files through load_project and save_active_project: creating, reading, backing up,
 * and sealing passwords. It also tests the front-end form through to_client_project,
 * project_to_json_value and ClientProject decoding, plus project_name and check_known_projects.
 * Each test runs in ConfigTest's freshly emptied home, so paths under home_ start out absent.
 */
#include "config/project.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "config/client.hpp"
#include "config_fixture.hpp"

namespace {

using namespace holvex_desktop;
using holvex::test::ConfigTest;
namespace fs = std::filesystem;
namespace json = holvex::core::json;
using config::project::ProjectConfigInner;

// The exact text written for a new or reset project: two-space indent and no trailing newline.
constexpr const char* new_project_text =
    "{\n  \"treeNodes\": [],\n  \"expandedTreeNodes\": [],\n  \"connections\": []\n}";

// One category and one ssh connection with a single password hop. "pa55word" is what the saved
// file must not contain.
constexpr const char* one_password = R"({"treeNodes": [{"type": "category", "id": "c", "name": "n", "children": []}],
  "expandedTreeNodes": ["c"],
  "connections": [{"type": "ssh", "id": "s", "name": "n", "connections": [
    {"host": "h", "port": null, "user": "u", "authentication": {"type": "password", "password": "pa55word"}}]}]})";

using Projects = ConfigTest;

// Without the create flag, a missing file is refused and nothing is written. With it,
// new_project_text is written. A missing parent folder is not created and makes loading fail.
TEST_F(Projects, MissingFile) {
    const auto path = home_ / "work.holvex";
    auto refused = run(config::project::load_project(path, false));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "project config does not exist");
    EXPECT_FALSE(fs::exists(path));

    auto created = run(config::project::load_project(path, true));
    ASSERT_TRUE(created) << created.error().debug();
    EXPECT_EQ(read(path), new_project_text);
    EXPECT_EQ((*created)->path, path);
    EXPECT_EQ(contents((*created)->inner), ProjectConfigInner{});

    auto no_folder = run(config::project::load_project(home_ / "gone" / "p.holvex", true));
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error().display(), "could not create config file");
}

// Loading alone does not rewrite a valid file, even one that omits every field.
TEST_F(Projects, EmptyObjectReadsAndStays) {
    const auto path = home_ / "p.holvex";
    write(path, "{}");
    auto project = run(config::project::load_project(path, false));
    ASSERT_TRUE(project);
    EXPECT_EQ(contents((*project)->inner), ProjectConfigInner{});
    EXPECT_EQ(read(path), "{}");
}

// Each case is readable text that does not decode. Loading still succeeds with an empty project
// and rewrites the file. One backup named work.holvex.backup-... keeps the original bytes, and an
// error is logged with the decoder's cause. The causes come from an out-of-range u16 port, two
// top-level values, a leading byte-order mark, and an empty file.
TEST_F(Projects, UnparsableFileIsBackedUpAndEmptied) {
    struct Case {
        std::string text;
        const char* cause;
    };
    const Case cases[] = {
        {R"({"connections": [{"type": "ssh", "id": "a", "name": "b", "connections": [
    {"host": "h", "port": 70000, "user": "u", "authentication": {"type": "sshagent"}}]}]})",
         "invalid value: integer `70000`, expected u16 at line 2 column 88"},
        {"{} {}", "trailing characters at line 1 column 4"},
        {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
        {"", "EOF while parsing a value at line 1 column 0"},
    };
    for (const auto& c : cases) {
        // Clears the previous case's backup so exactly one backup is counted. write recreates the
        // folder.
        fs::remove_all(home_);
        const auto path = home_ / "work.holvex";
        write(path, c.text);
        auto project = run(config::project::load_project(path, false));
        ASSERT_TRUE(project) << project.error().debug();
        EXPECT_EQ(contents((*project)->inner), ProjectConfigInner{});
        EXPECT_EQ(read(path), new_project_text);
        const auto backups = others(home_, "work.holvex");
        ASSERT_EQ(backups.size(), 1u);
        EXPECT_TRUE(backups[0].starts_with("work.holvex.backup-"));
        EXPECT_EQ(read(home_ / backups[0]), c.text);
        // The last event is the one from this case's load.
        const auto event = events_->events().back();
        EXPECT_EQ(event.target, "holvex_desktop::config::project");
        EXPECT_EQ(event.message, "could not deserialize config, trying to backup and create new config");
        EXPECT_EQ(std::string(event.fields.at(0).value.as_string()),
                  std::string("could not parse project config file\n\nCaused by:\n    ") + c.cause);
    }
}

// The \xc3 byte starts an incomplete UTF-8 sequence, so this fails as a read error rather than a
// parse error. No backup is made.
TEST_F(Projects, UnreadableFileIsLeftAlone) {
    const auto path = home_ / "p.holvex";
    write(path, "{\"expandedTreeNodes\": [\"\xc3\"]}");
    auto project = run(config::project::load_project(path, false));
    ASSERT_FALSE(project);
    EXPECT_EQ(project.error().display(), "could not read project config file");
    EXPECT_TRUE(others(home_, "p.holvex").empty());
}

// Saving replaces the clear password with protectedPassword. Reloading gives back the same
// contents, and the form hands the front end the clear password again.
TEST_F(Projects, SavedFileHoldsNoClearPassword) {
    const auto path = home_ / "p.holvex";
    write(path, one_password);
    auto project = run(config::project::load_project(path, false));
    ASSERT_TRUE(project) << project.error().debug();
    const auto before = contents((*project)->inner);
    auto saved = run(config::project::save_active_project(*project));
    ASSERT_TRUE(saved) << saved.error().debug();
    const auto text = read(path);
    EXPECT_EQ(text.find("pa55word"), std::string::npos);
    EXPECT_NE(text.find("protectedPassword"), std::string::npos);
    auto again = run(config::project::load_project(path, false));
    ASSERT_TRUE(again);
    EXPECT_EQ(contents((*again)->inner), before);
    // The front end's form carries the password in clear.
    const auto form = run(config::project::to_client_project(*again));
    auto value = config::project::project_to_json_value(form);
    ASSERT_TRUE(value);
    EXPECT_NE(boost::json::serialize(*value).find(R"("password":"pa55word")"), std::string::npos);
    // The key lives in the local configuration folder, private to the user.
    EXPECT_TRUE(fs::exists(util::protection_key_path()));
}

// get hands out shared ownership, so a project taken before replace stays usable and savable.
// Saving its empty contents writes new_project_text.
TEST_F(Projects, TakenProjectOutlivesReplacement) {
    auto first = std::make_shared<config::project::ActiveProject>(home_ / "a.holvex", ProjectConfigInner{});
    config::project::ActiveProjectRef current(first);
    auto taken = current.get();
    first.reset();
    current.replace(std::make_shared<config::project::ActiveProject>(home_ / "b.holvex", ProjectConfigInner{}));
    EXPECT_EQ(current.get()->path, home_ / "b.holvex");
    EXPECT_EQ(taken->path, home_ / "a.holvex");
    ASSERT_TRUE(run(config::project::save_active_project(taken)));
    EXPECT_EQ(read(home_ / "a.holvex"), new_project_text);
}

// The cases cover these rules. Only the last extension is dropped, a bare ".holvex" is kept whole,
// and a trailing dot goes. The root and ".." give no name, and a trailing slash is ignored. A
// non-UTF-8 name gives none, and a relative path works.
TEST(ProjectName, FileStem) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"/p/work.holvex", "work"},
        {"/p/work.old.holvex", "work.old"},
        {"/p/.holvex", ".holvex"},
        {"/p/notes", "notes"},
        {"/p/x.", "x"},
        {"/", std::nullopt},
        {"/p/..", std::nullopt},
        {"/p/a.holvex/", "a"},
        {"/p/\xff.holvex", std::nullopt},
        {"default.holvex", "default"},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(config::project::project_name(path), name) << path;
}

using Form = ConfigTest;

// The name comes from the default path's stem, and keys are emitted in this fixed order. Decoding
// the value gives back an equal form. Unknown fields are ignored, absent project fields default,
// and a non-UTF-8 path is refused only when encoding.
TEST_F(Form, FromAndToTheFrontEnd) {
    auto project = std::make_shared<config::project::ActiveProject>(
        config::project::default_project_path(), *json::decode_text<ProjectConfigInner>(one_password));
    const auto form = run(config::project::to_client_project(project));
    EXPECT_EQ(form.name, "default");
    auto value = config::project::project_to_json_value(form);
    ASSERT_TRUE(value);
    const auto& object = value->as_object();
    std::vector<std::string> keys;
    for (const auto& e : object) keys.emplace_back(e.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "path", "treeNodes", "expandedTreeNodes", "connections"}));
    auto back = json::decode_value<config::client::ClientProject>(*value);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(*back, form);

    auto odd = json::decode_value<config::client::ClientProject>(
        boost::json::parse(R"({"name": "other", "path": "/p/x.holvex", "extra": [1]})"));
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->project, ProjectConfigInner{});

    config::client::ClientProject bad_path{"n", "/p/\xff", {}};
    auto refused = config::project::project_to_json_value(bad_path);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "path contains invalid UTF-8 characters");
}

// Each input must fail to decode with exactly this message, which the front end sees.
TEST_F(Form, ReadingErrors) {
    const std::pair<const char*, const char*> cases[] = {
        {R"([])", "invalid type: sequence, expected struct ClientProject"},
        {R"("x")", "invalid type: string \"x\", expected struct ClientProject"},
        {R"({"path": "/p"})", "missing field `name`"},
        {R"({"name": "n"})", "missing field `path`"},
        {R"({"name": 1, "path": "/p"})", "invalid type: integer `1`, expected a string"},
        {R"({"name": "n", "path": 2})", "invalid type: integer `2`, expected path string"},
        {R"({"name": "n", "path": "/p", "treeNodes": null})", "invalid type: null, expected a sequence"},
        {R"({"name": "n", "path": "/p", "connections": [{"type": "ssh"}]})", "missing field `id`"},
    };
    for (const auto& [input, expected] : cases) {
        auto r = json::decode_value<config::client::ClientProject>(boost::json::parse(input));
        ASSERT_FALSE(r) << input;
        EXPECT_EQ(r.error().display(), expected);
    }
}

// Entries whose path does not exist are removed, and the rest keep their order. An existing folder
// is kept too, as the case "folder" shows.
TEST_F(Form, KnownProjectsCheckDropsMissingFiles) {
    write(home_ / "kept.holvex", "{}");
    fs::create_directories(home_ / "folder");
    config::app::KnownProjects known{{"kept", home_ / "kept.holvex"},
                                     {"gone", home_ / "gone.holvex"},
                                     {"folder", home_ / "folder"},
                                     {"lost", home_ / "nowhere" / "x.holvex"}};
    // run needs an awaitable with a value, so the call is wrapped in a coroutine returning a dummy
    // int.
    run([](config::app::KnownProjects& k) -> holvex::core::awaitable<int> {
        co_await config::client::check_known_projects(k);
        co_return 0;
    }(known));
    ASSERT_EQ(known.size(), 2u);
    EXPECT_EQ(known.entries()[0].name, "kept");
    EXPECT_EQ(known.entries()[1].name, "folder");
}

}  // namespace
