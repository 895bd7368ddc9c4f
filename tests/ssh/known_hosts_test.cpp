/*
 * Tests the known-hosts code: line parsing, host-pattern matching, lookup verdicts, fingerprints,
 * recording on first use, recorded key types and the default file paths. A suite fixture generates
 * two ed25519 keys and one RSA key once and writes a sample file in plain form and in ssh-keygen
 * -H hashed form. Matching is cross-checked line by line against ssh-keygen -F. Tests that record
 * keys use their own TempDir and KnownHostsFiles, so the shared sample files never change.
 */
#include "ssh/known_hosts.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>

#include "core/base64.hpp"
#include "support/ssh_agent_fixture.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

using namespace holvex;
using namespace holvex::ssh;
using holvex::test::GeneratedKey;
using holvex::test::run_process;
using holvex::test::TempDir;

namespace {

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates or truncates the file. The folder it lives in must already exist.
void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

// Drops the last space-separated field of the public key line, leaving "type base64". For
// "ssh-ed25519 AAAA c" this gives "ssh-ed25519 AAAA".
std::string key_part(const GeneratedKey& key) {
    return key.public_line.substr(0, key.public_line.rfind(' '));
}

// Decodes the base64 after the first space and dereferences the result unchecked, so it relies on
// key_part giving a well-formed key.
Bytes key_blob_of(const GeneratedKey& key) {
    auto part = key_part(key);
    return *core::base64_decode(part.substr(part.find(' ') + 1));
}

// Line numbers (1-based) whose host field names `name`, by our parser and by ssh-keygen -F.
std::set<int> our_matching_lines(const std::string& text, const std::string& name) {
    // A malformed line (outer failure) and a blank or comment line (empty inner value) are both
    // skipped. Numbering still counts them, so the numbers line up with ssh-keygen's.
    std::set<int> lines;
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        auto entry = parse_known_hosts_line(line);
        if (entry && *entry && known_hosts_names_match((*entry)->hosts, name)) lines.insert(number);
    }
    return lines;
}

// The exit code is not checked: when no line matches, the result is simply an empty set.
std::set<int> ssh_keygen_matching_lines(const std::filesystem::path& file, const std::string& name) {
    auto result = run_process({"ssh-keygen", "-F", name, "-f", file.string()});
    std::set<int> lines;
    std::istringstream in(result.output);
    std::string line;
    const std::string marker = "found: line ";
    while (std::getline(in, line)) {
        // Only header lines that start with "# Host " and contain "found: line " are counted. The
        // number is read from just after the marker.
        if (auto at = line.find(marker); line.starts_with("# Host ") && at != std::string::npos)
            lines.insert(std::stoi(line.substr(at + marker.size())));
    }
    return lines;
}

// SetUpTestSuite runs once, so every KnownHosts test shares the keys, texts and files. The TempDir
// is created on the heap here and deleted in TearDownTestSuite, so it lasts exactly as long as the
// suite.
struct KnownHosts : ::testing::Test {
    static void SetUpTestSuite() {
        dir = new TempDir("holvex-known-hosts");
        ed_a = holvex::test::generate_ssh_key(dir->path(), "a", "ed25519");
        ed_b = holvex::test::generate_ssh_key(dir->path(), "b", "ed25519");
        rsa = holvex::test::generate_ssh_key(dir->path(), "r", "rsa", 2048);
        const auto a = key_part(ed_a), b = key_part(ed_b);
        // {0} is ed_a and {1} is ed_b. The lines cover a comment, a blank line, aliases, a port, a
        // wildcard with a negation, a ?, upper case, a revoked key beside a plain record of the
        // same key, a CA, a changed key, several records for one host, a trailing comment, leading
        // whitespace, a CRLF line end, and one host under two ports.
        plain_text = fmt::format(
            "# a comment line\n"
            "\n"
            "plain.example,alias.example {0}\n"
            "[ported.example]:2222 {0}\n"
            "*.wild.example,!bad.wild.example {0}\n"
            "host?.q.example {0}\n"
            "Upper.Example {0}\n"
            "@revoked revoked.example {0}\n"
            "revoked.example {0}\n"
            "@cert-authority ca.example,*.ca.example {0}\n"
            "changed.example {1}\n"
            "multi.example {1}\n"
            "multi.example {0} trailing comment\n"
            "   \tindented.example {0}\n"
            "crlf.example {0}\r\n"
            "hashme.example {0}\n"
            "[hashme.example]:2200 {0}\n",
            a, b);
        plain_file = dir->path() / "known_hosts";
        write_text(plain_file, plain_text);
        hashed_file = dir->path() / "known_hosts_hashed";
        write_text(hashed_file, plain_text);
        // ssh-keygen -H rewrites the file in place with hashed host names. The hashed text is then
        // read back for the lookups.
        auto hashed = run_process({"ssh-keygen", "-H", "-f", hashed_file.string()});
        // A failed hash would leave plain names in the hashed file, so setup fails outright rather
        // than let the hashed tests pass on plain text.
        if (hashed.exit_code != 0) throw std::runtime_error("ssh-keygen -H failed");
        hashed_text = read_text(hashed_file);
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }

    static inline TempDir* dir = nullptr;
    static inline GeneratedKey ed_a, ed_b, rsa;
    static inline std::string plain_text, hashed_text;
    static inline std::filesystem::path plain_file, hashed_file;
};

// Names checked against ssh-keygen. The empty name is kept in the list but skipped in that
// comparison.
const std::vector<std::string> looked_up_names = {
    "plain.example",         "alias.example",         "PLAIN.example",       "[ported.example]:2222", "ported.example",
    "[ported.example]:2223", "x.wild.example",        "a.b.wild.example",    "bad.wild.example",      "wild.example",
    "host1.q.example",       "host12.q.example",      "upper.example",       "revoked.example",       "ca.example",
    "x.ca.example",          "changed.example",       "multi.example",       "indented.example",      "crlf.example",
    "hashme.example",        "[hashme.example]:2200", "[hashme.example]:22", "nowhere.example",       "",
};

TEST_F(KnownHosts, HashedFileReallyIsHashed) {
    EXPECT_EQ(hashed_text.find("hashme.example"), std::string::npos);
    // "|1|" is the prefix ssh-keygen gives a hashed host field.
    EXPECT_NE(hashed_text.find("|1|"), std::string::npos);
}

TEST_F(KnownHosts, NameMatchesAgreeWithSshKeygen) {
    // Each text is checked against its own file, so hashed matching is compared with ssh-keygen's
    // reading of the same hashed lines.
    for (const auto& [text, file] : {std::pair{plain_text, plain_file}, std::pair{hashed_text, hashed_file}}) {
        for (const auto& name : looked_up_names) {
            if (name.empty()) continue;
            EXPECT_EQ(our_matching_lines(text, name), ssh_keygen_matching_lines(file, name))
                << name << " in " << file.filename();
        }
    }
}

TEST_F(KnownHosts, LookupsInPlainAndHashedFiles) {
    struct Case {
        const char* name;
        const GeneratedKey* key;
        HostKeyStatus expected;
    };
    // One-letter aliases keep the case table short: unknown, match, mismatch, revoked, other type.
    const auto U = HostKeyStatus::unknown, M = HostKeyStatus::match, X = HostKeyStatus::mismatch,
               R = HostKeyStatus::revoked, O = HostKeyStatus::other_type;
    // Some traces. "ported.example" is unknown because its only record is under
    // "[ported.example]:2222". "a.b.wild.example" matches "*.wild.example" because * also spans
    // dots, and "wild.example" does not. "host12" fails "host?" because ? takes exactly one
    // character. "revoked.example" with ed_b is a mismatch because ed_a is recorded for that host.
    // "[hashme.example]:22" matches neither hashme record.
    const std::vector<Case> cases = {
        {"plain.example", &ed_a, M},         {"alias.example", &ed_a, M},
        {"plain.example", &ed_b, X},         {"plain.example", &rsa, O},  // only another key type is recorded
        {"[ported.example]:2222", &ed_a, M}, {"[ported.example]:2222", &ed_b, X},
        {"ported.example", &ed_b, U},        {"[ported.example]:2223", &ed_b, U},
        {"x.wild.example", &ed_a, M},        {"a.b.wild.example", &ed_b, X},
        {"bad.wild.example", &ed_b, U},  // negated
        {"wild.example", &ed_b, U},          {"host1.q.example", &ed_a, M},
        {"host12.q.example", &ed_b, U},      {"upper.example", &ed_a, M},
        {"revoked.example", &ed_a, R},  // revoked wins over the plain record of the same key
        {"revoked.example", &ed_b, X},       {"ca.example", &ed_a, U},     // a CA key is not a host key...
        {"x.ca.example", &ed_b, U},                                        // ...and does not conflict with one
        {"changed.example", &ed_a, X},       {"multi.example", &ed_a, M},  // one matching record is enough
        {"multi.example", &ed_b, M},         {"multi.example", &rsa, O},
        {"indented.example", &ed_b, X},      {"crlf.example", &ed_a, M},
        {"hashme.example", &ed_a, M},        {"hashme.example", &ed_b, X},
        {"[hashme.example]:2200", &ed_b, X}, {"[hashme.example]:22", &ed_b, U},
        {"nowhere.example", &ed_a, U},
    };
    // The same expected verdicts must hold for the hashed text, so hashing may change no verdict.
    for (const auto* text : {&plain_text, &hashed_text}) {
        for (const auto& c : cases) {
            EXPECT_EQ(lookup_host_key(*text, c.name, key_blob_of(*c.key)), c.expected)
                << c.name << " with " << c.key->private_path.filename() << (text == &hashed_text ? " (hashed)" : "");
        }
    }
}

// Each bad line must either fail to parse, parse to nothing, or not name broken.example. A lookup
// of ed_b must then still be unknown, so a broken ed25519 line can never pass for a recorded key
// that conflicts.
TEST_F(KnownHosts, MalformedLinesAreSkipped) {
    const auto a = key_part(ed_a);
    const auto a_base64 = a.substr(a.find(' ') + 1);
    const std::vector<std::string> bad_lines = {
        "broken.example ssh-ed25519 notbase64!",
        "broken.example ssh-ed25519 QUJD",  // base64, but not a key blob
        "@bogus broken.example " + a,
        "@revoked",
        "broken.example",
        "broken.example ssh-ed25519",
        "broken.example ssh-rsa " + a_base64,  // the blob names another type
        "|2|abc|def " + a,
        "|1|bm90IHR3ZW50eSBieXRlcw==|bm90IHR3ZW50eSBieXRlcw== " + a,
    };
    for (const auto& line : bad_lines) {
        EXPECT_FALSE(parse_known_hosts_line(line).has_value() && parse_known_hosts_line(line)->has_value() &&
                     known_hosts_names_match((*parse_known_hosts_line(line))->hosts, "broken.example"))
            << line;
        // None of them may make another key of the type look changed.
        EXPECT_EQ(lookup_host_key(line + "\n", "broken.example", key_blob_of(ed_b)), HostKeyStatus::unknown) << line;
    }
    // Blank and comment lines differ from malformed ones: they parse successfully, to an empty
    // entry.
    for (const auto* blank : {"", "   ", "\t\n", "# broken.example ", "   # comment"}) {
        auto parsed = parse_known_hosts_line(blank);
        ASSERT_TRUE(parsed) << blank;
        EXPECT_FALSE(parsed->has_value()) << blank;
    }
}

TEST_F(KnownHosts, ParsesMarkersHostsTypeAndKey) {
    // The trailing " ca key" comment and the newline must not end up in any field. The key type
    // comes from the line text.
    auto entry = parse_known_hosts_line("@cert-authority *.example.com " + key_part(ed_a) + " ca key\n");
    ASSERT_TRUE(entry && *entry);
    EXPECT_EQ((*entry)->marker, KnownHostsMarker::cert_authority);
    EXPECT_EQ((*entry)->hosts, "*.example.com");
    EXPECT_EQ((*entry)->key_type, "ssh-ed25519");
    EXPECT_EQ((*entry)->key_blob, key_blob_of(ed_a));
}

TEST(KnownHostsPatterns, WildcardsAndNegation) {
    struct Case {
        std::string hosts;
        std::string name;
        bool matches;
    };
    // Rules shown here: * also matches the empty name and ? takes exactly one character. Matching
    // ignores case. A negation matches nothing alone, and anywhere in the list it beats a positive
    // match. An empty item, as in "a,,b", matches the empty name. Brackets and the port are
    // matched as literal text. The last case must finish and report no match, since the name
    // contains no 'b'.
    const std::vector<Case> cases = {
        {"*", "anything", true},
        {"*", "", true},
        {"?", "a", true},
        {"?", "ab", false},
        {"a*b*c", "aXXbYYc", true},
        {"a*b*c", "aXXbYY", false},
        {"*.example.com", "example.com", false},
        {"*.example.com", "a.EXAMPLE.com", true},
        {"!bad.example", "bad.example", false},
        {"!bad.example", "good.example", false},  // a negation alone never matches
        {"*,!bad.example", "good.example", true},
        {"!bad.example,*", "bad.example", false},  // negation wins wherever it stands
        {"a,,b", "", true},
        {"[*.example]:2222", "[x.example]:2222", true},
        {"[*.example]:2222", "x.example", false},
        {"*a*a*a*a*a*a*a*a*a*a*b", std::string(2000, 'a'), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(known_hosts_names_match(c.hosts, c.name), c.matches) << c.hosts << " / " << c.name;
}

TEST(KnownHostsNames, BracketedFormForOtherPortsThanTwentyTwo) {
    // Port 22 gives the bare name in lower case. Any other port gives "[host]:port", and an IPv6
    // address gets no extra brackets.
    EXPECT_EQ(known_hosts_name("Example.COM", 22), "example.com");
    EXPECT_EQ(known_hosts_name("example.com", 2222), "[example.com]:2222");
    EXPECT_EQ(known_hosts_name("10.0.0.1", 1), "[10.0.0.1]:1");
    EXPECT_EQ(known_hosts_name("::1", 2222), "[::1]:2222");
}

TEST_F(KnownHosts, FingerprintAgreesWithSshKeygen) {
    auto listed = run_process({"ssh-keygen", "-l", "-E", "sha256", "-f", ed_a.public_path.string()});
    ASSERT_EQ(listed.exit_code, 0);
    // Our fingerprint, followed by a space, must occur in ssh-keygen's listing, so it must equal a
    // whole field of that line.
    EXPECT_NE(listed.output.find(sha256_fingerprint(key_blob_of(ed_a)) + " "), std::string::npos) << listed.output;
}

// Keeps only the permission bits. If stat fails, the zeroed struct yields 0.
mode_t mode_of(const std::filesystem::path& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

TEST_F(KnownHosts, UnknownHostIsRecordedOnFirstUseAndFoundNextTime) {
    TempDir home;
    // The first path is files.user and the second is files.system. Neither exists yet, not even
    // .ssh.
    const KnownHostsFiles files{home / ".ssh/known_hosts", home / "ssh_known_hosts"};

    // The mixed-case host is lowered to "new.example" before it is recorded. Recording creates
    // .ssh with mode 0700 and the file with mode 0600.
    auto first = check_host_key(files, "New.Example", 22, key_blob_of(ed_a));
    ASSERT_TRUE(first) << first.error().debug();
    EXPECT_TRUE(first->first_use);
    EXPECT_FALSE(first->record_error);
    EXPECT_EQ(first->host_name, "new.example");
    EXPECT_EQ(first->key_type, "ssh-ed25519");
    EXPECT_EQ(first->fingerprint, sha256_fingerprint(key_blob_of(ed_a)));
    EXPECT_EQ(first->recorded_in, files.user);
    EXPECT_EQ(mode_of(home / ".ssh"), 0700u);
    EXPECT_EQ(mode_of(files.user), 0600u);
    EXPECT_EQ(read_text(files.user), "new.example " + key_part(ed_a) + "\n");

    auto again = check_host_key(files, "new.example", 22, key_blob_of(ed_a));
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->first_use);

    // After the first record, a different ed25519 key for the same host and port is refused as
    // changed.
    auto changed = check_host_key(files, "new.example", 22, key_blob_of(ed_b));
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().message(), "Host key verification failed: the ssh-ed25519 host key of new.example (" +
                                             sha256_fingerprint(key_blob_of(ed_b)) +
                                             ") differs from the one recorded in known_hosts");

    // A fresh key type for a host known by another type could be anyone in the middle.
    auto other_type = check_host_key(files, "new.example", 22, key_blob_of(rsa));
    ASSERT_FALSE(other_type);
    EXPECT_EQ(other_type.error().message(), "Host key verification failed: new.example offered a ssh-rsa host key (" +
                                                sha256_fingerprint(key_blob_of(rsa)) +
                                                "), but known_hosts records only keys of other types for it");

    // Another port is another host.
    auto other_port = check_host_key(files, "new.example", 2022, key_blob_of(ed_b));
    ASSERT_TRUE(other_port);
    EXPECT_TRUE(other_port->first_use);
    EXPECT_EQ(other_port->host_name, "[new.example]:2022");
    EXPECT_EQ(read_text(files.user), "new.example " + key_part(ed_a) + "\n[new.example]:2022 " + key_part(ed_b) + "\n");
    EXPECT_EQ(ssh_keygen_matching_lines(files.user, "[new.example]:2022"), std::set<int>{2});
    EXPECT_EQ(ssh_keygen_matching_lines(files.user, "new.example"), std::set<int>{1});
    // From here on ed_a is refused on port 2022, because ed_b is now the recorded key there.
    EXPECT_FALSE(check_host_key(files, "new.example", 2022, key_blob_of(ed_a)));
}

TEST_F(KnownHosts, SystemFileIsReadButNeverWritten) {
    TempDir home;
    const KnownHostsFiles files{home / ".ssh/known_hosts", home / "ssh_known_hosts"};
    write_text(files.system, "sys.example " + key_part(ed_a) + "\n@revoked gone.example " + key_part(ed_b) + "\n");

    auto known = check_host_key(files, "sys.example", 22, key_blob_of(ed_a));
    ASSERT_TRUE(known);
    EXPECT_FALSE(known->first_use);
    // A match found in the system file records nothing, so the user file is not even created.
    EXPECT_FALSE(std::filesystem::exists(files.user));
    // ed_b for sys.example conflicts with the system file's ed_a and is refused.
    EXPECT_FALSE(check_host_key(files, "sys.example", 22, key_blob_of(ed_b)));

    // A user record of the revoked key does not bring it back.
    std::filesystem::create_directory(home / ".ssh");
    write_text(files.user, "gone.example " + key_part(ed_b) + "\n");
    auto revoked = check_host_key(files, "gone.example", 22, key_blob_of(ed_b));
    ASSERT_FALSE(revoked);
    EXPECT_EQ(revoked.error().message(), "Host key verification failed: the ssh-ed25519 host key of gone.example (" +
                                             sha256_fingerprint(key_blob_of(ed_b)) + ") is revoked");
    // The system file stays byte for byte as written after a match, a mismatch and a revoked
    // lookup.
    EXPECT_EQ(read_text(files.system),
              "sys.example " + key_part(ed_a) + "\n@revoked gone.example " + key_part(ed_b) + "\n");
}

TEST_F(KnownHosts, RecordStartsOnANewLineAndFailuresAreReported) {
    TempDir home;
    // The system path "none" never exists. A missing system file counts as empty and is not an
    // error.
    const KnownHostsFiles files{home / "known_hosts", home / "none"};
    write_text(files.user, "# no line end at the end");
    // The user file lacks a final newline, so a newline is written before the new record to keep
    // it off the comment line.
    auto recorded = check_host_key(files, "h.example", 22, key_blob_of(ed_a));
    ASSERT_TRUE(recorded);
    EXPECT_EQ(read_text(files.user), "# no line end at the end\nh.example " + key_part(ed_a) + "\n");

    // A user file that cannot be read refuses the key rather than trusting it blindly.
    const KnownHostsFiles unreadable{home.path(), home / "none"};
    auto refused = check_host_key(unreadable, "h.example", 22, key_blob_of(ed_a));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "cannot read " + home.path().string() + ": Is a directory");

    // A file that cannot be written still lets a new key in, with the reason for the WARN event.
    const KnownHostsFiles no_folder{home / "missing/deeper/known_hosts", home / "none"};
    auto unrecorded = check_host_key(no_folder, "h.example", 22, key_blob_of(ed_a));
    ASSERT_TRUE(unrecorded);
    EXPECT_TRUE(unrecorded->first_use);
    ASSERT_TRUE(unrecorded->record_error);
    EXPECT_EQ(unrecorded->record_error->message(),
              "cannot record the host key in " + no_folder.user.string() + ": No such file or directory");

    // An empty user path means no home folder: the key is accepted and record_error explains why
    // it was not saved.
    const KnownHostsFiles homeless{{}, home / "none"};
    auto without_home = check_host_key(homeless, "h.example", 22, key_blob_of(ed_a));
    ASSERT_TRUE(without_home);
    ASSERT_TRUE(without_home->record_error);
    EXPECT_EQ(without_home->record_error->message(),
              "cannot record the host key: there is no home folder for known_hosts");

    // A four-byte blob that is no valid key is refused even though nothing is recorded for the
    // host.
    EXPECT_FALSE(check_host_key(files, "h.example", 22, Bytes{0, 0, 0, 9}));
}

TEST_F(KnownHosts, RecordedKeyTypesOfAHost) {
    TempDir home;
    const KnownHostsFiles files{home / "known_hosts", home / "ssh_known_hosts"};
    write_text(files.user, "h.example " + key_part(rsa) + "\n@cert-authority h.example " + key_part(ed_a) +
                               "\nother.example " + key_part(ed_a) + "\n[h.example]:2 " + key_part(ed_a) + "\n");
    write_text(files.system, "h.example " + key_part(ed_b) + "\nh.example " + key_part(rsa) + "\n");
    // Trace: the user file gives ssh-rsa, while its CA line, other.example and "[h.example]:2" are
    // skipped. The system file adds ssh-ed25519 and repeats ssh-rsa. The result keeps first-seen
    // order without duplicates.
    auto types = recorded_key_types(files, "h.example", 22);
    ASSERT_TRUE(types);
    EXPECT_EQ(*types, (std::vector<std::string>{"ssh-rsa", "ssh-ed25519"}));
    auto none = recorded_key_types(files, "nowhere.example", 22);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST(KnownHostsFilesDefault, UnderHomeAndEtc) {
    // HOME is overridden to get known paths, and it is put back only when it was set before the
    // test.
    const char* old = std::getenv("HOME");
    const std::string saved = old ? old : "";
    setenv("HOME", "/home/someone", 1);
    auto files = default_known_hosts_files();
    if (old) setenv("HOME", saved.c_str(), 1);
    EXPECT_EQ(files.user, "/home/someone/.ssh/known_hosts");
    EXPECT_EQ(files.system, "/etc/ssh/ssh_known_hosts");
}

}  // namespace
