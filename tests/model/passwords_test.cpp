/*
 * Tests that passwords are sealed with a per-user key file before they reach disk and are opened
 * again on read. The TempDir fixture gives each test a fresh directory under the system temp path
 * and removes it afterwards, and every key file these tests make sits inside it. The Protection
 * tests call platform::protect and platform::unprotect directly: key creation and file mode,
 * refusal of altered data, wrong keys and widened key permissions, and concurrent first use. The
 * ProjectPasswords tests decode a project from text with a UserSecrets, write it back through
 * encode_sealed and pretty, and check that the password appears only in its protected field, while
 * encode_value's form keeps it in clear.
 */
#include "config/project.hpp"
#include "config/secrets.hpp"
#include "core/json/pretty.hpp"
#include "platform/known_folders.hpp"
#include "platform/protect.hpp"

#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

// Passwords at rest: the platform's per-user protection and the project
// file form that uses it.

namespace {

using namespace holvex_desktop;
namespace fs = std::filesystem;
namespace json = holvex::core::json;
namespace platform = holvex::platform;
using forward::ssh::PasswordAuthentication;
using forward::ssh::SshConnection;

class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "holvex-model-XXXXXX").string();
        // mkdtemp rewrites the trailing XXXXXX in the buffer in place, so after success pattern
        // names the directory it created; a null result stops SetUp through the assertion.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Copies the characters of s into the byte vector that protect and unprotect take and return;
    // bytes("") gives an empty vector.
    static std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

    fs::path dir_;
};

using Protection = TempDir;

// Neither local nor config exists under dir_ yet, so success shows protect creates the missing
// parent directories along with the key.
TEST_F(Protection, RoundTripCreatesPrivateKeyOnFirstUse) {
    const auto key = dir_ / "local" / "config" / "protection.key";
    auto sealed = platform::protect(bytes("s3cret"), key);
    ASSERT_TRUE(sealed) << sealed.error().display();
    struct stat st {};
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    // Only the owner may read and write the key; the refusal test below shows a key with wider
    // bits is rejected.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    EXPECT_EQ((*sealed)[0], 1) << "the protected form starts with its version";
    auto clear = platform::unprotect(*sealed, key);
    ASSERT_TRUE(clear) << clear.error().display();
    EXPECT_EQ(*clear, bytes("s3cret"));
    // The same key serves later uses; no stray files are left beside it.
    ASSERT_TRUE(platform::protect(bytes(""), key));
    // Exactly one entry in config/ after two protect calls means the second call reused
    // protection.key and left no temporary or second key beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(key.parent_path()), fs::directory_iterator()), 1);
}

// Every refusal is checked on the returned result, which converts to false on failure.
TEST_F(Protection, RefusesChangedDataOtherKeysAndSharedKeyFiles) {
    const auto key = dir_ / "a.key";
    const auto other = dir_ / "b.key";
    auto sealed = platform::protect(bytes("password"), key);
    ASSERT_TRUE(sealed && platform::protect(bytes("x"), other));
    EXPECT_FALSE(platform::unprotect(*sealed, other));
    auto changed = *sealed;
    // Flipping the low bit of the last byte must make unprotect fail, so altered sealed data is
    // detected rather than opened into wrong bytes.
    changed.back() ^= 1;
    EXPECT_FALSE(platform::unprotect(changed, key));
    auto other_version = *sealed;
    // Byte 0 is the version, 1 in data from protect, so 2 is a version unprotect must not accept.
    other_version[0] = 2;
    EXPECT_FALSE(platform::unprotect(other_version, key));
    // Five bytes whose first is 1 look like the right version but are too short to open.
    EXPECT_FALSE(platform::unprotect(std::vector<std::uint8_t>(5, 1), key));
    EXPECT_FALSE(platform::unprotect(*sealed, dir_ / "missing.key"));
    // Once group and others can read the key, both directions refuse it, so a key exposed after
    // creation is not used again.
    ASSERT_EQ(::chmod(key.c_str(), 0644), 0);
    EXPECT_FALSE(platform::unprotect(*sealed, key));
    EXPECT_FALSE(platform::protect(bytes("x"), key));
}

// Eight threads race to create the same missing key, each storing its sealed bytes in its own
// slot; every slot must then open with the one key left on disk, so no thread may have sealed with
// a key another thread later replaced.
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

// An absolute XDG_CONFIG_HOME is used as the roaming base, a relative XDG_DATA_HOME is ignored in
// favour of HOME/.local/share, and with XDG_CONFIG_HOME unset the roaming base falls back to
// HOME/.config.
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

class ProjectPasswords : public TempDir {
protected:
    // encode_sealed seals each password with s; on failure the error text is recorded as a
    // non-fatal failure and an empty string is returned so the caller's own checks still run.
    std::string write_file_form(const config::project::ProjectConfigInner& project, const config::UserSecrets& s) {
        auto value = json::encode_sealed(project, s);
        EXPECT_TRUE(value) << (value ? "" : value.error().display());
        return value ? json::pretty(*value) : "";
    }

    // The first connection must be an SshConnection whose first hop uses PasswordAuthentication;
    // otherwise std::get or at throws, which the test reports as a failure.
    static std::string password_of(const config::project::ProjectConfigInner& project) {
        const auto& ssh = std::get<SshConnection>(project.connections.at(0));
        return std::get<PasswordAuthentication>(ssh.connections.at(0).authentication).password;
    }
};

// The password holds escaped quotes, so the round trips below also cover JSON string escaping.
constexpr const char* clear_file = R"({
  "connections": [
    {
      "type": "ssh",
      "id": "s",
      "name": "n",
      "connections": [
        {"host": "h", "port": 22, "user": "u", "authentication": {"type": "password", "password": "hunter2 \"quoted\""}}
      ]
    }
  ]
})";

TEST_F(ProjectPasswords, ClearPasswordReadsAndIsWrittenProtected) {
    const config::UserSecrets secrets(dir_ / "protection.key");
    auto project = json::decode_text<config::project::ProjectConfigInner>(clear_file, &secrets);
    ASSERT_TRUE(project);
    EXPECT_EQ(password_of(*project), "hunter2 \"quoted\"");

    const auto text = write_file_form(*project, secrets);
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
    // The pattern pins pretty's layout: protectedPassword follows type on the next line at twelve
    // spaces of indent, the depth of an authentication object inside a hop.
    EXPECT_NE(text.find("\"type\": \"password\",\n            \"protectedPassword\": \""), std::string::npos)
        << text;

    auto again = json::decode_text<config::project::ProjectConfigInner>(text, &secrets);
    ASSERT_TRUE(again);
    // Decoding the sealed text with the same secrets must give back a project equal to the first
    // one, quotes included.
    EXPECT_EQ(*again, *project);

    // The front end's form carries the password in clear.
    const auto form = boost::json::serialize(json::encode_value(*again));
    // boost::json::serialize writes compact JSON with no spaces, so the search string has none
    // either.
    EXPECT_NE(form.find(R"("password":"hunter2 \"quoted\"")"), std::string::npos);
}

// With another machine's key or no secrets at all, decoding still succeeds: the password reads as
// an empty string and the rest of the connection, such as its host, is kept.
TEST_F(ProjectPasswords, UnopenablePasswordLeavesConnectionReadable) {
    const config::UserSecrets mine(dir_ / "mine.key");
    const config::UserSecrets theirs(dir_ / "theirs.key");
    auto project = json::decode_text<config::project::ProjectConfigInner>(clear_file, &mine);
    ASSERT_TRUE(project);
    const auto text = write_file_form(*project, mine);
    // The cast gives the braced list one pointer type, so it deduces as an initializer list of
    // const UserSecrets pointers.
    for (const auto* secrets : {&theirs, static_cast<const config::UserSecrets*>(nullptr)}) {
        auto read = json::decode_text<config::project::ProjectConfigInner>(text, secrets);
        ASSERT_TRUE(read) << read.error().display();
        EXPECT_EQ(password_of(*read), "");
        EXPECT_EQ(std::get<SshConnection>(read->connections[0]).connections[0].host, "h");
    }
    // The project here is an array whose third element holds the connections, the hop omits port,
    // and protectedPassword is text that cannot be opened; decoding must still succeed.
    const auto damaged = R"([[], [], [{"type":"ssh","id":"s","name":"n","connections":[
        {"host":"h","user":"u","authentication":{"type":"password","protectedPassword":"!!"}}]}]])";
    auto read = json::decode_text<config::project::ProjectConfigInner>(damaged, &mine);
    ASSERT_TRUE(read);
    EXPECT_EQ(password_of(*read), "");
}

TEST_F(ProjectPasswords, WritingFailsWhenTheKeyCannotBeMade) {
    std::ofstream(dir_ / "file") << "x";
    // The key's parent path is a regular file, so the key directory can never be created and
    // sealing has to fail.
    const config::UserSecrets secrets(dir_ / "file" / "protection.key");
    // Without secrets a clear password field is still read, since reading it needs no key.
    auto project = json::decode_text<config::project::ProjectConfigInner>(clear_file);
    ASSERT_TRUE(project);
    auto value = json::encode_sealed(*project, secrets);
    ASSERT_FALSE(value);
    // The error text must not carry the password it failed to seal.
    EXPECT_EQ(value.error().display().find("hunter2"), std::string::npos);
}

// Each case breaks the authentication's shape: repeated fields, a missing field, or the array
// form, where a tag is followed by exactly one value.
TEST(PasswordErrors, NeverShowThePassword) {
    const char* cases[] = {
        R"({"type":"password","password":"pw","password":"pw2"})",
        R"({"type":"password","protectedPassword":"pw","protectedPassword":"pw"})",
        R"({"type":"password"})",
        R"(["password"])",
        R"(["password","pw","more"])",
    };
    const char* expected[] = {
        "duplicate field `password`",
        "duplicate field `protectedPassword`",
        "missing field `password`",
        "invalid length 0, expected struct variant SSHAuthentication::Password with 1 element",
        "invalid length 2, expected 1 element in sequence",
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto r = json::decode_text<forward::ssh::SSHAuthentication>(cases[i]);
        ASSERT_FALSE(r);
        // Only the text before " at line" is compared, so the position suffix can change freely
        // while the field-level wording stays fixed and holds neither pw nor pw2.
        EXPECT_EQ(r.error().message().substr(0, r.error().message().find(" at line")), expected[i]);
    }
}

}  // namespace
