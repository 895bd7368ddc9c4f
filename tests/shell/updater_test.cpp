// The signed updater against a real HTTPS server (Python's, with a CA of the
// test through SSL_CERT_FILE) and packages signed by Debian's minisign.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <boost/json.hpp>
#include <fstream>
#include <iterator>

#include "shell/updater/signed_updater.hpp"
#include "support/minisign_key.hpp"
#include "support/recording_window.hpp"
#include "support/run_async.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/update_server.hpp"

namespace holvex::test {
namespace {

namespace fs = std::filesystem;
using shell::SignedUpdater;
using shell::UpdateManifest;
using shell::UpdateSettings;

// The endpoint path that settings() builds its template on and at which the server's manifest
// replies are registered.
constexpr std::string_view manifest_path = "/api/v1/app/latest";
// 64 KiB is 65536 bytes and 256 KiB is 262144 bytes, the byte counts that the too-large errors
// name for a manifest and a package.
constexpr std::size_t max_manifest = 64 * 1024;
constexpr std::size_t max_package = 256 * 1024;
// Two scripts that differ only in the word they print, so read_file(executable_) tells which one
// is in place.
const std::string old_program = "#!/bin/sh\necho old\n";
const std::string new_program = "#!/bin/sh\necho new\n";

// The key pair standing for the build's key: settings() puts its public key in, and only packages
// it signs are expected to install.
const MinisignKey& build_key() {
    static const MinisignKey key;
    return key;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The default URL and signature fill fields a manifest must have. Tests that only check for an
// update never download from that port or verify the "s".
std::string manifest_json(const std::string& version, const std::string& url = "https://127.0.0.1:1/p",
                          const std::string& signature = "s") {
    return boost::json::serialize(boost::json::object{{"version", version}, {"url", url}, {"signature", signature}});
}

class UpdaterTest : public ::testing::Test {
protected:
    // Writes the old script with mode 0750 (owner rwx, group r-x), which the install test expects
    // to survive. The window is added to the app so the updater's events reach window_, where
    // last_event reads them.
    UpdaterTest() {
        std::ofstream(executable_) << old_program;
        fs::permissions(executable_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
        app_->add_window(window_);
    }

    UpdateSettings settings() const {
        UpdateSettings s;
        // The updater fills the {{...}} placeholders from the fields below, giving
        // "?currentversion=1.2.3&target=linux&arch=x86_64", as NothingNewerIsNoUpdate checks.
        s.endpoint = server_.url(std::string(manifest_path) +
                                 "?currentversion={{current_version}}&target={{target}}&arch={{arch}}");
        s.public_key = build_key().public_key_base64();
        s.current_version = "1.2.3";
        s.target = "linux";
        s.arch = "x86_64";
        s.executable = executable_;
        s.max_manifest_bytes = max_manifest;
        s.max_package_bytes = max_package;
        return s;
    }

    std::shared_ptr<SignedUpdater> updater(UpdateSettings s) {
        // The restart callback only counts its calls in restarts_ and succeeds. A creation failure
        // throws, failing the test with its reason.
        auto made = SignedUpdater::create(std::move(s), app_, [this]() -> core::awaitable<core::Status> {
            ++restarts_;
            co_return core::Status{};
        });
        if (!made) throw std::runtime_error(made.error().message());
        return *made;
    }
    std::shared_ptr<SignedUpdater> updater() { return updater(settings()); }

    core::Result<std::optional<UpdateManifest>> check(std::shared_ptr<SignedUpdater> u,
                                                      std::chrono::milliseconds limit = async_limit) {
        auto checked = run_for(runtime_, u->check(), limit);
        // run_for gives nothing when the limit passes. That case becomes an exception, so a hung
        // check fails the test instead of passing as a result.
        if (!checked) throw std::runtime_error("check timed out");
        return std::move(*checked);
    }
    core::Status install(UpdateManifest manifest, std::shared_ptr<SignedUpdater> u,
                         std::chrono::milliseconds limit = async_limit) {
        auto installed = run_for(runtime_, u->download_and_install(std::move(manifest)), limit);
        if (!installed) throw std::runtime_error("installation timed out");
        return std::move(*installed);
    }
    core::Status install(UpdateManifest manifest) { return install(std::move(manifest), updater()); }

    // A package served at /package with its signature text.
    UpdateManifest serve_package(const std::string& served, const std::string& signature) {
        server_.reply("/package", UpdateReply::text(served));
        return UpdateManifest{"1.2.4", server_.url("/package"), signature, std::nullopt, std::nullopt};
    }

    std::string last_event() const {
        auto events = window_->events();
        // Returns "" when the window recorded nothing, so a missing event fails the comparison
        // instead of reading past an empty vector.
        return events.empty() ? "" : events.back();
    }

    // Nothing but the executable is in its folder: no temporary file is left.
    void expect_only_the_executable() const {
        std::vector<fs::path> entries(fs::directory_iterator(dir_.path()), {});
        // The whole folder listing must equal the executable alone, so any leftover temporary or
        // backup file fails the test.
        EXPECT_EQ(entries, std::vector<fs::path>{executable_});
    }

    core::Runtime runtime_{2, 2};
    TempDir dir_{"holvex-updater"};
    // Members are built in declaration order, so dir_ exists before this path is made from it.
    fs::path executable_ = dir_ / "holvex-desktop";
    UpdateServer server_;
    // server_ is built before this line reads its CA file, so SSL_CERT_FILE names the test's CA
    // for as long as the fixture lives.
    ScopedEnv trusted_ca_{"SSL_CERT_FILE", server_.ca_file().string()};
    std::shared_ptr<platform::App> app_ = std::make_shared<platform::App>();
    std::shared_ptr<RecordingWindow> window_ = std::make_shared<RecordingWindow>();
    // Tests expect 1 after a good install and 0 after every failed one.
    std::atomic<int> restarts_{0};
};

TEST_F(UpdaterTest, NothingNewerIsNoUpdate) {
    const std::pair<unsigned, std::string> replies[] = {
        {204, ""},
        {200, manifest_json("1.2.3")},
        {200, manifest_json("1.2.2")},
        {200, manifest_json("1.1.10")},
        {200, manifest_json("0.99.99")},
    };
    // Each reply gets a fresh updater and one request, so next_request shows that check's query
    // with its placeholders filled.
    for (const auto& [status, body] : replies) {
        SCOPED_TRACE(body);
        server_.reply(std::string(manifest_path), UpdateReply::of(status, body));
        auto found = check(updater());
        ASSERT_TRUE(found) << found.error().message();
        EXPECT_FALSE(*found);
        EXPECT_EQ(server_.next_request(),
                  std::string(manifest_path) + "?currentversion=1.2.3&target=linux&arch=x86_64");
        EXPECT_EQ(last_event(), R"(holvex://update-status {"status":"UPTODATE"})");
    }
}

TEST_F(UpdaterTest, ANewerVersionIsAnUpdateAnnouncedToThePages) {
    struct Newer {
        std::string manifest;
        std::string version;
        std::string announced;
    };
    // 1.10.0 must count as newer than 1.2.3, which a text comparison would miss because "1.1"
    // sorts before "1.2". The third case shows that unknown fields such as "x", and the url and
    // signature, are left out of the announcement.
    const Newer cases[] = {
        {manifest_json("1.2.4"), "1.2.4", R"({"version":"1.2.4"})"},
        {manifest_json("1.10.0"), "1.10.0", R"({"version":"1.10.0"})"},
        {R"({"pub_date":"2025-01-02T03:04:05Z","version":"2.0.0","notes":"Faster","url":"u","signature":"s","x":1})",
         "2.0.0", R"({"version":"2.0.0","notes":"Faster","pub_date":"2025-01-02T03:04:05Z"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.manifest);
        server_.reply(std::string(manifest_path), UpdateReply::text(c.manifest));
        auto found = check(updater());
        ASSERT_TRUE(found) << found.error().message();
        ASSERT_TRUE(*found);
        EXPECT_EQ((*found)->version, c.version);
        EXPECT_EQ(last_event(), "holvex://update-available " + c.announced);
    }
    // The third manifest is still being served, so this extra check reads the fields the
    // announcement leaves out.
    auto found = check(updater());
    EXPECT_EQ((*found)->url, "u");
    EXPECT_EQ((*found)->signature, "s");
    EXPECT_EQ((*found)->notes, "Faster");
    EXPECT_EQ((*found)->pub_date, "2025-01-02T03:04:05Z");
}

struct CheckFailure {
    UpdateReply reply;
    std::string error;  // "{server}" stands for 127.0.0.1:PORT
};

TEST_F(UpdaterTest, ABadReplyIsAnErrorWithItsReason) {
    const CheckFailure cases[] = {
        {UpdateReply::text("<html>"), "the update manifest is not valid: expected value at line 1 column 1"},
        {UpdateReply::text(R"({"version":"1.2.4","url":"u"})"),
         "the update manifest is not valid: missing field `signature` at line 1 column 29"},
        {UpdateReply::text(R"({"version":4,"url":"u","signature":"s"})"),
         "the update manifest is not valid: invalid type: integer `4`, expected a string at line 1 column 12"},
        {UpdateReply::text(manifest_json("1.3")),
         "the update manifest is not valid: the version \"1.3\" is not three numbers"},
        {UpdateReply::text(manifest_json("1.3.0.1")),
         "the update manifest is not valid: the version \"1.3.0.1\" is not three numbers"},
        {UpdateReply::text(manifest_json("v1.3.0")),
         "the update manifest is not valid: the version \"v1.3.0\" is not three numbers"},
        {UpdateReply::text(manifest_json("1.3.0-beta")),
         "the update manifest is not valid: the version \"1.3.0-beta\" is not three numbers"},
        {UpdateReply::of(500, "oops"), "the update server answered 500 Internal Server Error"},
        {UpdateReply::redirect(302, "https://elsewhere.example/latest"),
         "{server} redirected to \"https://elsewhere.example/latest\"; redirects are not followed"},
        {UpdateReply::announcing(10'000'000'000), "the reply of {server} is larger than 65536 bytes"},
    };
    const auto server = server_.url("").substr(std::string("https://").size());
    for (const auto& c : cases) {
        auto expected = c.error;
        // Replaces the 8-character "{server}" placeholder with that host and port.
        if (auto at = expected.find("{server}"); at != std::string::npos) expected.replace(at, 8, server);
        SCOPED_TRACE(expected);
        server_.reply(std::string(manifest_path), c.reply);
        auto found = check(updater());
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error().message(), expected);
        // The same message reaches the pages as an ERROR status. It is built with boost::json, so
        // quotes in the message compare with the same escaping.
        EXPECT_EQ(last_event(), "holvex://update-status " + boost::json::serialize(boost::json::object{
                                                                {"status", "ERROR"}, {"error", expected}}));
    }
}

TEST_F(UpdaterTest, TheServerMustBeTrustedForItsName) {
    UpdateServer misnamed({"updates.example"}, {});
    TestCa stranger("another CA");
    TempDir other;
    const auto stranger_file = other.write("ca.pem", stranger.cert_pem());
    server_.reply(std::string(manifest_path), UpdateReply::of(204));
    misnamed.reply(std::string(manifest_path), UpdateReply::of(204));

    auto at = [&](std::string url) {
        auto s = settings();
        s.endpoint = std::move(url) + std::string(manifest_path);
        return check(updater(std::move(s)));
    };
    core::Result<std::optional<UpdateManifest>> found;
    {
        // Each block's ScopedEnv sets SSL_CERT_FILE only for that block: first to the misnamed
        // server's CA, then to a CA that signed neither server.
        ScopedEnv trusted("SSL_CERT_FILE", misnamed.ca_file().string());
        found = at(misnamed.url(""));
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error().message(), "TLS handshake with " + misnamed.url("").substr(8) +
                                               " failed: certificate verify failed (IP address mismatch)");
    }
    {
        ScopedEnv untrusted("SSL_CERT_FILE", stranger_file.string());
        found = at(server_.url(""));
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error().message(),
                  "TLS handshake with " + server_.url("").substr(8) +
                      " failed: certificate verify failed (unable to get local issuer certificate)");
    }
    // Swaps "https" for "http" in front of the same address. The updater must refuse the plain URL
    // by its scheme.
    found = at("http" + server_.url("").substr(5));
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().message(),
              "\"http" + server_.url("").substr(5) + std::string(manifest_path) + "\" is not an https URL");
    // Nothing listens on loopback port 1 in this test, so the connect is refused at once.
    found = at("https://127.0.0.1:1");
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().message(), "cannot connect to 127.0.0.1:1: Connection refused");
}

// A loopback listener whose connections the kernel takes into its queue and
// no one accepts or reads: a server that never answers. With its queue
// filled first, it does not even answer a connect.
class SilentListener {
public:
    explicit SilentListener(bool queue_full = false) {
        // Binding port 0 lets the kernel choose a free port, which getsockname then reads back
        // into port_.
        listener_ = socket_at(0);
        sockaddr_in address{};
        socklen_t size = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        if (queue_full) fill_queue();
    }
    ~SilentListener() {
        // Closes the filler sockets before the listener.
        for (int fd : fillers_) ::close(fd);
        ::close(listener_);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

private:
    static int socket_at(std::uint16_t port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 0) != 0)
            throw std::runtime_error("cannot listen on loopback");
        return fd;
    }

    // A queue of length 0 takes one connection; later SYNs are dropped.
    void fill_queue() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port_);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Connects three times without blocking and ignores each result, since a nonblocking
        // connect returns before completing. The first connection fills the length-0 queue, and
        // later SYNs get no answer.
        for (int i = 0; i < 3; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            (void)::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            fillers_.push_back(fd);
        }
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::vector<int> fillers_;
};

// Short limits, so that a server that stalls fails a request in about a
// second, yet long enough for a loaded machine's loopback handshake.
void shorten(shell::HttpsTimeouts& timeouts) {
    timeouts.connect = std::chrono::milliseconds(400);
    timeouts.tls_handshake = std::chrono::milliseconds(400);
    timeouts.stall = std::chrono::milliseconds(400);
    timeouts.overall = std::chrono::milliseconds(1200);
}

// run_for's cap is 5 s, well above the 1200 ms overall limit, so each case must be ended by the
// updater's own timeouts.
constexpr std::chrono::seconds stalled_limit{5};

TEST_F(UpdaterTest, AServerThatStallsFailsTheCheckWithinItsLimits) {
    // unanswered has a full queue, so the connect itself times out. silent completes the TCP
    // connect but never reads, so the TLS handshake times out.
    const SilentListener unanswered(true), silent;
    const auto server = server_.url("").substr(8);
    server_.reply("/silent", UpdateReply::silent());
    server_.reply("/half", UpdateReply::stalling(R"({"version":)", 1000));
    server_.reply("/slow", UpdateReply::trickling(manifest_json("1.2.4"), 60));
    struct Stall {
        std::string what;
        std::string url;
        std::string error;
    };
    const Stall cases[] = {
        {"no answer to the connect", unanswered.url("/"),
         "cannot connect to " + unanswered.url("").substr(8) + ": timed out after 400 ms"},
        {"no TLS handshake", silent.url("/"),
         "TLS handshake with " + silent.url("").substr(8) + " failed: timed out after 400 ms"},
        {"no reply", server_.url("/silent"), "cannot read the reply of " + server + ": timed out after 400 ms"},
        {"half a body", server_.url("/half"), "cannot read the reply of " + server + ": timed out after 400 ms"},
        {"a body that keeps coming too slowly", server_.url("/slow"),
         "cannot read the reply of " + server + ": the request timed out after 1200 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = settings();
        s.endpoint = c.url;
        shorten(s.manifest_timeouts);
        const auto started = std::chrono::steady_clock::now();
        auto found = check(updater(std::move(s)), stalled_limit);
        // Each case must end through its 400 ms or 1200 ms limit. A timeout that is not applied
        // would run past 2500 ms here even though stalled_limit still lets run_for return.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2500));
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error().message(), c.error);
        EXPECT_EQ(last_event(), "holvex://update-status " + boost::json::serialize(boost::json::object{
                                                                {"status", "ERROR"}, {"error", c.error}}));
    }
}

TEST_F(UpdaterTest, APackageDownloadThatStallsFailsAndInstallsNothing) {
    // Serves the first 5 bytes of the new script and then stalls, so the download fails and the
    // old script must stay in place.
    server_.reply("/package", UpdateReply::stalling(new_program.substr(0, 5), new_program.size()));
    auto s = settings();
    shorten(s.package_timeouts);
    const UpdateManifest manifest{"1.2.4", server_.url("/package"), build_key().sign(new_program), std::nullopt,
                                  std::nullopt};
    auto installed = install(manifest, updater(std::move(s)), stalled_limit);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().message(),
              "cannot read the reply of " + server_.url("").substr(8) + ": timed out after 400 ms");
    EXPECT_EQ(read_file(executable_), old_program);
    EXPECT_EQ(restarts_, 0);
    expect_only_the_executable();
}

class SignedPackage : public UpdaterTest, public ::testing::WithParamInterface<MinisignForm> {};

TEST_P(SignedPackage, ReplacesTheExecutableKeepingItsModeAndRestarts) {
    auto manifest = serve_package(new_program, build_key().sign(new_program, GetParam()));
    auto installed = install(manifest);
    ASSERT_TRUE(installed) << installed.error().message();
    EXPECT_EQ(read_file(executable_), new_program);
    // The new file must keep the old file's mode, 0750 from the fixture, not whatever a new file
    // would get.
    EXPECT_EQ(fs::status(executable_).permissions(),
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    EXPECT_EQ(restarts_, 1);
    // Exactly two events in this order: PENDING, then DONE.
    EXPECT_EQ(window_->events(), (std::vector<std::string>{R"(holvex://update-status {"status":"PENDING"})",
                                                           R"(holvex://update-status {"status":"DONE"})"}));
    expect_only_the_executable();
}

INSTANTIATE_TEST_SUITE_P(Forms, SignedPackage, ::testing::Values(MinisignForm::prehashed, MinisignForm::legacy),
                         [](const auto& info) {
                             return std::string(info.param == MinisignForm::legacy ? "legacy" : "prehashed");
                         });

// The key id of minisign's comment line, which drops leading zeros, as our
// messages give it: 16 hex digits.
std::string key_id_of(const MinisignKey& key) {
    const auto& file = key.public_key_file();
    const auto at = file.find("public key ") + 11;
    const auto id = file.substr(at, file.find('\n', at) - at);
    // Pads to 16 hex digits, e.g. a 14-digit comment id gets two leading zeros, matching the
    // messages.
    return std::string(16 - id.size(), '0') + id;
}

TEST_F(UpdaterTest, APackageThatIsNotSignedWithTheBuildsKeyIsNeverInstalled) {
    static const MinisignKey other_key;
    const auto server = server_.url("").substr(8);
    const auto package = server_.url("/package");
    server_.reply("/huge", UpdateReply::announcing(10'000'000'000));
    server_.reply("/moved", UpdateReply::redirect(301, "https://elsewhere.example/package"));
    struct Refusal {
        std::string served;  // at /package
        std::string signature;
        std::string url;
        std::string error;
    };
    const Refusal cases[] = {
        {new_program + "rm -rf ~\n", build_key().sign(new_program), package,
         "the update package is refused: the signature does not match the data"},
        {new_program, other_key.sign(new_program), package,
         "the update package is refused: the signature was made with the key " + key_id_of(other_key) +
             ", not with the key " + key_id_of(build_key())},
        {new_program, "untrusted comment: none\n", package,
         "the update package is refused: not a minisign signature: the signature line is not the base64 of 74 bytes"},
        {new_program, build_key().sign(new_program), server_.url("/missing"),
         "the update package server answered 404 Not Found"},
        {new_program, build_key().sign(new_program), "http" + package.substr(5),
         "\"http" + package.substr(5) + "\" is not an https URL"},
        {new_program, build_key().sign(new_program), server_.url("/huge"),
         "the reply of " + server + " is larger than 262144 bytes"},
        {new_program, build_key().sign(new_program), server_.url("/moved"),
         server + " redirected to \"https://elsewhere.example/package\"; redirects are not followed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // Each case resets the /package reply, and install makes a fresh updater, so no case sees
        // an earlier one's state.
        server_.reply("/package", UpdateReply::text(c.served));
        auto installed = install({"1.2.4", c.url, c.signature, std::nullopt, std::nullopt});
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error().message(), c.error);
        EXPECT_EQ(read_file(executable_), old_program);
        EXPECT_EQ(last_event(), "holvex://update-status " + boost::json::serialize(boost::json::object{
                                                                {"status", "ERROR"}, {"error", c.error}}));
    }
    // After seven refusals, the callback was never run and no temporary file is left in the
    // folder.
    EXPECT_EQ(restarts_, 0);
    expect_only_the_executable();
}

// Makes a folder unwritable for this process: its mode does for a user, the
// immutable flag for root, whom the mode does not stop. Undone on destruction.
class UnwritableFolder {
public:
    explicit UnwritableFolder(fs::path folder) : folder_(std::move(folder)) {
        fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
        // Root ignores the mode, so only the immutable flag keeps root from writing; immutable_
        // records whether setting it worked.
        if (::geteuid() == 0) immutable_ = set_immutable(true);
    }
    ~UnwritableFolder() {
        // Clears the immutable flag first, since an immutable folder's mode cannot be changed,
        // then gives the owner full access again.
        if (immutable_) set_immutable(false);
        fs::permissions(folder_, fs::perms::owner_all);
    }
    // False only for root when the flag could not be set; the test then skips, because the folder
    // would stay writable.
    bool holds() const { return ::geteuid() != 0 || immutable_; }

private:
    // Reads the folder's flags, sets or clears FS_IMMUTABLE_FL, keeps the other flags, and writes
    // them back. Returns false if the open or either ioctl fails.
    bool set_immutable(bool on) const {
        const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return done;
    }

    fs::path folder_;
    bool immutable_ = false;
};

TEST_F(UpdaterTest, AFolderThatCannotBeWrittenFailsAndChangesNothing) {
    auto manifest = serve_package(new_program, build_key().sign(new_program));
    UnwritableFolder folder(dir_.path());
    if (!folder.holds()) GTEST_SKIP() << "this root process cannot make a folder unwritable";
    auto installed = install(manifest);
    ASSERT_FALSE(installed);
    // Only the prefix is fixed; the text after it is the system's error for the failed write.
    EXPECT_TRUE(
        installed.error().message().starts_with("cannot replace the executable \"" + executable_.string() + "\": "))
        << installed.error().message();
    EXPECT_EQ(read_file(executable_), old_program);
    EXPECT_EQ(restarts_, 0);
}

TEST_F(UpdaterTest, TheBuildsKeyMustBeAMinisignPublicKey) {
    auto s = settings();
    s.public_key = "bm90IGEga2V5";
    auto made =
        SignedUpdater::create(std::move(s), app_, []() -> core::awaitable<core::Status> { co_return core::Status{}; });
    ASSERT_FALSE(made);
    // Creation itself fails with the key's parse error, so an updater with a bad key never runs a
    // check.
    EXPECT_EQ(made.error().message(), "not a minisign public key: the untrusted comment line is missing");
}

TEST(UpdateSettings, TheBuildAsksItsHostForThisPlatformAndVersion) {
    const auto s = shell::build_update_settings("/opt/holvex/holvex-desktop");
    EXPECT_TRUE(s.endpoint.starts_with("https://"));
    EXPECT_TRUE(
        s.endpoint.ends_with("/api/v1/app/latest?currentversion={{current_version}}&target={{target}}&arch={{arch}}"));
    // HOLVEX_VERSION is the macro the build defines for its own version.
    EXPECT_EQ(s.current_version, HOLVEX_VERSION);
    EXPECT_EQ(s.target, "linux");
    utsname machine{};
    ::uname(&machine);
    // arch must equal the kernel's machine name as uname reports it on the machine running the
    // test.
    EXPECT_EQ(s.arch, machine.machine);
    // The built-in key has the same 152-character length as a test key and must parse as a
    // minisign public key.
    EXPECT_EQ(s.public_key.size(), 152u);
    EXPECT_TRUE(shell::minisign::parse_public_key_base64(s.public_key));
    EXPECT_EQ(s.executable, "/opt/holvex/holvex-desktop");
}

}  // namespace
}  // namespace holvex::test
