/*
 * Tests that passwords and inline kubeconfig YAML are sealed with a per-user key file on disk and
 * opened again on read. TempDir gives each test a fresh temporary directory that holds every key
 * file made here. The Protection tests cover platform::protect and platform::unprotect alone: key
 * creation and mode, refusal of altered data, foreign keys and shared key files, and concurrent
 * first use. The ProjectSecrets tests decode clear_file into a ProjectConfigInner with a
 * UserSecrets, write it with encode_sealed and pretty, read it back, and compare with the front
 * end's form from encode_value and decode_value. Secrets that cannot be opened are read as
 * json::Secret values that keep the stored text, and are written back unchanged.
 */
#include "config/secrets.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "config/project.hpp"
#include "core/json/pretty.hpp"
#include "platform/known_folders.hpp"
#include "platform/protect.hpp"

// Secrets at rest: the platform's per-user protection and the project file
// form that uses it for passwords and inline kubeconfigs.

namespace {

using namespace holvex_desktop;
namespace fs = std::filesystem;
namespace json = holvex::core::json;
namespace platform = holvex::platform;
using forward::kubernetes::KubernetesConnection;
using forward::kubernetes::YamlConfig;
using forward::ssh::PasswordAuthentication;
using forward::ssh::SshConnection;

class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "holvex-model-XXXXXX").string();
        // mkdtemp fills in the XXXXXX of pattern in place with the created directory's name; on
        // failure the assertion ends SetUp.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Turns the characters of s into the byte vector protect and unprotect work on; an empty view
    // gives an empty vector.
    static std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

    fs::path dir_;
};

using Protection = TempDir;

// The key's two parent directories do not exist yet, so a passing protect also creates them.
TEST_F(Protection, RoundTripCreatesPrivateKeyOnFirstUse) {
    const auto key = dir_ / "local" / "config" / "protection.key";
    auto sealed = platform::protect(bytes("s3cret"), key);
    ASSERT_TRUE(sealed) << sealed.error().display();
    struct stat st {};
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    // The mode bits must be exactly owner read and write; group or other bits make the key
    // unusable, as the next test shows.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    EXPECT_EQ((*sealed)[0], 1) << "the protected form starts with its version";
    auto clear = platform::unprotect(*sealed, key);
    ASSERT_TRUE(clear) << clear.error().display();
    EXPECT_EQ(*clear, bytes("s3cret"));
    // The same key serves later uses; no stray files are left beside it.
    ASSERT_TRUE(platform::protect(bytes(""), key));
    // A single entry in config/ after a second protect shows the key was reused and no temporary
    // file was left.
    EXPECT_EQ(std::distance(fs::directory_iterator(key.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(Protection, RefusesChangedDataOtherKeysAndSharedKeyFiles) {
    const auto key = dir_ / "a.key";
    const auto other = dir_ / "b.key";
    auto sealed = platform::protect(bytes("password"), key);
    ASSERT_TRUE(sealed && platform::protect(bytes("x"), other));
    EXPECT_FALSE(platform::unprotect(*sealed, other));
    auto changed = *sealed;
    // A one-bit change in the last byte must be refused, not opened into different bytes.
    changed.back() ^= 1;
    EXPECT_FALSE(platform::unprotect(changed, key));
    auto other_version = *sealed;
    // Byte 0 carries the version, 1 for protect's output, so a form marked 2 is refused.
    other_version[0] = 2;
    EXPECT_FALSE(platform::unprotect(other_version, key));
    // Five bytes starting with the right version byte are still too short to open.
    EXPECT_FALSE(platform::unprotect(std::vector<std::uint8_t>(5, 1), key));
    EXPECT_FALSE(platform::unprotect(*sealed, dir_ / "missing.key"));
    // After the key becomes readable by others, protect and unprotect both refuse it.
    ASSERT_EQ(::chmod(key.c_str(), 0644), 0);
    EXPECT_FALSE(platform::unprotect(*sealed, key));
    EXPECT_FALSE(platform::protect(bytes("x"), key));
}

// Eight threads create the same missing key at once, each into its own slot; every slot must open
// with the key finally on disk, so all threads ended up sealing with that one key.
TEST_F(Protection, ConcurrentFirstUsesAgreeOnOneKey) {
    const auto key = dir_ / "race.key";
    std::vector<std::vector<std::uint8_t>> sealed(8);
    std::vector<std::thread> threads;
    for (auto& s : sealed)
        threads.emplace_back([&] {
            auto r = platform::protect(bytes("pw"), key);
            if (r) s = std::move(*r);
        });
    for (auto& t : threads) t.join();
    for (const auto& s : sealed) {
        auto clear = platform::unprotect(s, key);
        ASSERT_TRUE(clear) << clear.error().display();
        EXPECT_EQ(*clear, bytes("pw"));
    }
}

// An absolute XDG_CONFIG_HOME wins for the roaming base, a relative XDG_DATA_HOME is skipped for
// HOME/.local/share, and without XDG_CONFIG_HOME the roaming base is HOME/.config.
TEST(KnownFolders, FollowXdgVariablesAndHome) {
    const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", "/home/someone", 1);
    ::setenv("XDG_CONFIG_HOME", "/x/config", 1);
    ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
    EXPECT_EQ(platform::roaming_base().value(), fs::path("/x/config"));
    EXPECT_EQ(platform::local_base().value(), fs::path("/home/someone/.local/share"));
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(platform::roaming_base().value(), fs::path("/home/someone/.config"));
    ::setenv("HOME", saved_home.c_str(), 1);
}

class ProjectSecrets : public TempDir {
protected:
    // Seals with s and pretty-prints; on failure it records a non-fatal failure with the error
    // text and returns an empty string so later checks still run.
    std::string write_file_form(const config::project::ProjectConfigInner& project, const config::UserSecrets& s) {
        auto value = json::encode_sealed(project, s);
        EXPECT_TRUE(value) << (value ? "" : value.error().display());
        return value ? json::pretty(*value) : "";
    }

    // Returns the first SSH hop's password as a json::Secret; a project of another shape makes
    // std::get or at throw, which the test reports.
    static const json::Secret& password_of(const config::project::ProjectConfigInner& project) {
        const auto& ssh = std::get<SshConnection>(project.connections.at(0));
        return std::get<PasswordAuthentication>(ssh.connections.at(0).authentication).password;
    }
    // Reads the second connection as a KubernetesConnection whose config is inline YAML.
    static const json::Secret& yaml_of(const config::project::ProjectConfigInner& project) {
        const auto& kube = std::get<KubernetesConnection>(project.connections.at(1));
        return std::get<YamlConfig>(kube.config).yaml;
    }
    // The objects that hold the two secrets in a written form.
    static std::pair<boost::json::object, boost::json::object> secret_objects(const boost::json::value& form) {
        // The paths are fixed to clear_file's layout: connection 0's first hop's authentication,
        // and connection 1's config; at throws if the form lacks them.
        const auto& connections = form.at("connections").as_array();
        return {connections.at(0).at("connections").at(0).at("authentication").as_object(),
                connections.at(1).at("config").as_object()};
    }
};

// A password hop and an inline kubeconfig, both in clear as older files hold them.
constexpr const char* clear_file = R"({
  "connections": [
    {
      "type": "ssh",
      "id": "s",
      "name": "n",
      "connections": [
        {"host": "h", "port": 22, "user": "u", "authentication": {"type": "password", "password": "hunter2 \"quoted\""}}
      ]
    },
    {"type": "kubernetes", "id": "k", "name": "n", "config": {"type": "yaml", "yaml": "token: t0ken\n"}}
  ]
})";

// A clear password and clear YAML both read as given, are written only in protected fields, and
// read back equal with the same key.
TEST_F(ProjectSecrets, ClearSecretsReadAndAreWrittenProtected) {
    const config::UserSecrets secrets(dir_ / "protection.key");
    auto project = json::decode_text<config::project::ProjectConfigInner>(clear_file, &secrets);
    ASSERT_TRUE(project) << project.error().display();
    EXPECT_EQ(password_of(*project), "hunter2 \"quoted\"");
    EXPECT_EQ(yaml_of(*project), "token: t0ken\n");

    const auto text = write_file_form(*project, secrets);
    // Neither clear value may appear anywhere in the written text.
    for (const char* secret : {"hunter2", "t0ken"}) EXPECT_EQ(text.find(secret), std::string::npos) << text;
    // Twelve spaces of indent put authentication inside a hop inside connections; the eight spaces
    // on the next line put config directly in a connection.
    EXPECT_NE(text.find("\"type\": \"password\",\n            \"protectedPassword\": \""), std::string::npos) << text;
    EXPECT_NE(text.find("\"type\": \"yaml\",\n        \"protectedYaml\": \""), std::string::npos) << text;

    auto again = json::decode_text<config::project::ProjectConfigInner>(text, &secrets);
    ASSERT_TRUE(again);
    // Equality after the round trip shows sealing then opening keeps both values exactly, escaped
    // quotes and the trailing newline included.
    EXPECT_EQ(*again, *project);

    // The front end's form carries both in clear.
    const auto [authentication, config] = secret_objects(json::encode_value(*again));
    // The compact form holds only type and the clear field, with no protected field beside it.
    EXPECT_EQ(boost::json::serialize(authentication), R"({"type":"password","password":"hunter2 \"quoted\""})");
    EXPECT_EQ(boost::json::serialize(config), R"({"type":"yaml","yaml":"token: t0ken\n"})");
}

// Another machine's key, no key at all, or damaged text: what cannot be opened
// stays as it was read, in memory, in every file written and in the front
// end's form, which hands it back unchanged.
TEST_F(ProjectSecrets, UnreadableSecretsAreKeptAsTheyWereRead) {
    // The sealed text is written with mine, so theirs, a second key file, can never open it.
    const config::UserSecrets mine(dir_ / "mine.key");
    const config::UserSecrets theirs(dir_ / "theirs.key");
    auto project = json::decode_text<config::project::ProjectConfigInner>(clear_file, &mine);
    ASSERT_TRUE(project);
    const auto sealed_text = write_file_form(*project, mine);
    const auto [sealed_authentication, sealed_config] = secret_objects(boost::json::parse(sealed_text));
    // The stored protected strings are kept so the cases can compare what was read against them.
    const std::string sealed_password(sealed_authentication.at("protectedPassword").as_string());
    const std::string sealed_yaml(sealed_config.at("protectedYaml").as_string());

    // Each protected string is swapped in place for text mine cannot open, keeping the rest of the
    // written layout.
    std::string damaged = sealed_text;
    damaged.replace(damaged.find(sealed_password), sealed_password.size(), "!!");
    damaged.replace(damaged.find(sealed_yaml), sealed_yaml.size(), "AQID");
    struct Case {
        const char* what;
        // A reference into sealed_text or damaged, which outlive cases.
        const std::string& text;
        const config::UserSecrets* secrets;
        // The stored protected text each case expects to get back as an unreadable Secret.
        std::string password;
        std::string yaml;
    };
    const Case cases[] = {
        {"another key", sealed_text, &theirs, sealed_password, sealed_yaml},
        {"no key", sealed_text, nullptr, sealed_password, sealed_yaml},
        {"damaged text", damaged, &mine, "!!", "AQID"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto read = json::decode_text<config::project::ProjectConfigInner>(c.text, c.secrets);
        ASSERT_TRUE(read) << read.error().display();
        EXPECT_EQ(std::get<SshConnection>(read->connections[0]).connections[0].host, "h");
        // clear() gives nullptr when the value could not be opened, while the Secret still
        // compares equal to unreadable built from the stored text.
        EXPECT_EQ(password_of(*read).clear(), nullptr);
        EXPECT_EQ(password_of(*read), json::Secret::unreadable(c.password));
        EXPECT_EQ(yaml_of(*read), json::Secret::unreadable(c.yaml));

        // Writing with theirs, a key these values were never sealed with, still reproduces the
        // text read exactly, so unreadable secrets are passed through rather than resealed or
        // emptied.
        EXPECT_EQ(write_file_form(*read, theirs), c.text);

        const auto form = json::encode_value(*read);
        // For an unreadable value the front end form carries the protected field with the stored
        // text, not an empty clear field.
        const auto [authentication, config] = secret_objects(form);
        EXPECT_EQ(boost::json::serialize(authentication),
                  boost::json::serialize(boost::json::object{{"type", "password"}, {"protectedPassword", c.password}}));
        EXPECT_EQ(boost::json::serialize(config),
                  boost::json::serialize(boost::json::object{{"type", "yaml"}, {"protectedYaml", c.yaml}}));
        // decode_value without secrets turns that form back into an equal project, so the front
        // end can return it without losing the stored text.
        auto back = json::decode_value<config::project::ProjectConfigInner>(form);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, *read);
    }
}

TEST_F(ProjectSecrets, WritingFailsWhenTheKeyCannotBeMade) {
    std::ofstream(dir_ / "file") << "x";
    const config::UserSecrets secrets(dir_ / "file" / "protection.key");
    // With no secrets the clear fields still decode, since reading them needs no key.
    auto project = json::decode_text<config::project::ProjectConfigInner>(clear_file);
    ASSERT_TRUE(project);
    auto value = json::encode_sealed(*project, secrets);
    // The key's parent is a regular file, so creating the key fails and so does sealing.
    ASSERT_FALSE(value);
    // The error text must not include the clear password.
    EXPECT_EQ(value.error().display().find("hunter2"), std::string::npos);
}

TEST(SecretErrors, NeverShowTheSecret) {
    // The failure's text without its position.
    const auto failure = [](const auto& read) {
        if (read) return std::string("no failure");
        const auto& message = read.error().message();
        return message.substr(0, message.find(" at line"));
    };
    const auto password = [&](const char* text) {
        return failure(json::decode_text<forward::ssh::SSHAuthentication>(text));
    };
    const auto yaml = [&](const char* text) {
        return failure(json::decode_text<forward::kubernetes::KubernetesConfig>(text));
    };
    struct Case {
        std::string failure;
        const char* expected;
    };
    // Each decode runs while the array is built; the expected messages name fields and types but
    // never the values pw or pw2.
    const Case cases[] = {
        {password(R"({"type":"password","password":"pw","password":"pw2"})"), "duplicate field `password`"},
        {password(R"({"type":"password","protectedPassword":"pw","protectedPassword":"pw"})"),
         "duplicate field `protectedPassword`"},
        {password(R"({"type":"password"})"), "missing field `password`"},
        {password(R"(["password"])"),
         "invalid length 0, expected struct variant SSHAuthentication::Password with 1 element"},
        {password(R"(["password","pw","more"])"), "invalid length 2, expected 1 element in sequence"},
        {yaml(R"({"type":"yaml","protectedYaml":"pw","protectedYaml":"pw"})"), "duplicate field `protectedYaml`"},
        {yaml(R"({"type":"yaml","protectedYaml":7})"), "invalid type: integer `7`, expected a string"},
        {yaml(R"({"type":"yaml"})"), "missing field `yaml`"},
        {yaml(R"(["yaml","pw","more"])"), "invalid length 2, expected 1 element in sequence"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.failure, c.expected);
}

}  // namespace
