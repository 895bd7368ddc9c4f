// install_update through the dispatcher, with the signed updater asking a
// real HTTPS server and packages signed by Debian's minisign.

#include <atomic>
#include <fstream>
#include <iterator>

#include "commands/commands_fixture.hpp"
#include "shell/updater/signed_updater.hpp"
#include "support/minisign_key.hpp"
#include "support/scoped_env.hpp"
#include "support/update_server.hpp"

namespace holvex::test {
namespace {

namespace fs = std::filesystem;

// Tests the install_update command through the dispatcher, and old_program and new_program are the
// fake executable's contents before and after an install. The InstallUpdate fixture trusts the
// test server's CA through SSL_CERT_FILE, writes old_program as the executable, and registers a
// SignedUpdater whose restart callback only counts calls. Each case serves a manifest, or nothing,
// before use_updater builds the updater. It then calls install_update, which must answer "ok null"
// at once, and waits for a log event or for the task's end event. The executable's text and the
// restart count show whether an install happened.
const std::string old_program = "old program";
const std::string new_program = "new program";

class InstallUpdate : public CommandsTest {
public:
    // The signature covers signed_text, not the served package. Passing different texts serves a
    // package that fails its signature, as in TamperedPackage.
    void serve_manifest(const std::string& version, const std::string& served, const std::string& signed_text) {
        server_.reply("/package", UpdateReply::text(served));
        server_.reply(
            "/latest",
            UpdateReply::text(boost::json::serialize(boost::json::object{
                {"version", version}, {"url", server_.url("/package")}, {"signature", key_.sign(signed_text)}})));
    }

    // These are public so that the Case lambdas, which only get an InstallUpdate&, can call
    // serve_manifest and reach server_.
    MinisignKey key_;
    UpdateServer server_;

protected:
    // Manifest versions are compared against current_version 1.2.3, so 1.2.2 installs nothing and
    // 1.3.0 installs. The public key comes from key_, so signatures made by serve_manifest verify.
    void use_updater(const std::string& endpoint) {
        shell::UpdateSettings settings;
        settings.endpoint = endpoint;
        settings.public_key = key_.public_key_base64();
        settings.current_version = "1.2.3";
        settings.target = "linux";
        settings.arch = "x86_64";
        settings.executable = executable_;
        auto updater = shell::SignedUpdater::create(settings, app_, [this]() -> core::awaitable<core::Status> {
            ++restarts_;
            co_return core::Status{};
        });
        ASSERT_TRUE(updater) << updater.error().message();
        app_->manage<shell::Updater>(*updater);
    }

    // Whether the update task has told the page how it ended.
    bool task_ended() const {
        // The order of events does not matter: any event holding one of the three end markers
        // counts as the task's end.
        for (const auto& event : window_->events())
            if (event.find("UPTODATE") != std::string::npos || event.find("ERROR") != std::string::npos ||
                event.find("DONE") != std::string::npos)
                return true;
        return false;
    }

    std::string executable_text() const {
        std::ifstream in(executable_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // This relies on declaration order. server_ is declared above, so it is built before ca_file()
    // is asked for, and dir_ comes from the base fixture.
    ScopedEnv trusted_ca_{"SSL_CERT_FILE", server_.ca_file().string()};
    fs::path executable_ = dir_.write("bin/holvex-desktop", old_program, true);
    // Atomic because the update tasks increment it while the test thread polls it.
    std::atomic<int> restarts_{0};
};

struct Case {
    const char* name;
    std::function<void(InstallUpdate&)> serve;  // empty: the endpoint cannot be reached
    // When set, this is the one error message expected, and the test waits for a log event instead
    // of the task's end.
    std::optional<std::string> logged;
    bool installed;
};

class UpdateTask : public InstallUpdate, public ::testing::WithParamInterface<Case> {};

TEST_P(UpdateTask, RepliesAtOnceAndLogsOnlyFailures) {
    const auto& c = GetParam();
    LogCapture log;
    if (c.serve) {
        c.serve(*this);
        use_updater(server_.url("/latest"));
    } else {
        use_updater("https://127.0.0.1:1/latest");
    }
    EXPECT_EQ(call("install_update", "{}"), "ok null");
    // Failing cases end with a log event, and the others with a window event, so each waits on
    // what it will surely see.
    if (c.logged) {
        ASSERT_TRUE(poll_until([&] { return !log.events().empty(); }));
    } else {
        ASSERT_TRUE(poll_until([&] { return task_ended(); })) << ::testing::PrintToString(window_->events());
    }
    const auto events = log.events();
    if (c.logged) {
        // A failure must log exactly one error, from the commands target, with a single non-empty
        // "err" field.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].level, core::log::Level::error);
        EXPECT_EQ(events[0].target, "holvex_desktop::commands");
        EXPECT_EQ(events[0].message, *c.logged);
        ASSERT_EQ(events[0].fields.size(), 1u);
        EXPECT_EQ(events[0].fields[0].name, "err");
        EXPECT_FALSE(events[0].fields[0].value.as_string().empty());
    } else {
        EXPECT_TRUE(events.empty());
    }
    EXPECT_EQ(executable_text(), c.installed ? new_program : old_program);
    EXPECT_EQ(restarts_, c.installed ? 1 : 0);
}

// NoUpdate answers 204. OlderVersion serves 1.2.2, below 1.2.3. TamperedPackage appends text to
// the package but signs the plain one. MalformedManifest cuts the JSON short. UnreachableEndpoint
// has no serve function.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateTask,
    ::testing::Values(Case{"NoUpdate", [](InstallUpdate& t) { t.server_.reply("/latest", UpdateReply::of(204)); },
                           std::nullopt, false},
                      Case{"OlderVersion",
                           [](InstallUpdate& t) { t.serve_manifest("1.2.2", new_program, new_program); }, std::nullopt,
                           false},
                      Case{"NewerVersion",
                           [](InstallUpdate& t) { t.serve_manifest("1.3.0", new_program, new_program); }, std::nullopt,
                           true},
                      Case{"TamperedPackage",
                           [](InstallUpdate& t) { t.serve_manifest("1.3.0", new_program + " and more", new_program); },
                           "failed to download and install update", false},
                      Case{"MalformedManifest",
                           [](InstallUpdate& t) { t.server_.reply("/latest", UpdateReply::text("{\"version\":")); },
                           "failed to check for update", false},
                      Case{"UnreachableEndpoint", nullptr, "failed to check for update", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Both calls reply at once and run side by side. Each reaches a restart, so restarts_ becomes 2,
// and the file ends as new_program.
TEST_F(InstallUpdate, TwoTasksMayRunAtOnceAndEachInstalls) {
    serve_manifest("1.3.0", new_program, new_program);
    use_updater(server_.url("/latest"));
    EXPECT_EQ(call("install_update", "{}"), "ok null");
    EXPECT_EQ(call("install_update", "{}"), "ok null");
    EXPECT_TRUE(poll_until([&] { return restarts_ == 2; }));
    EXPECT_EQ(executable_text(), new_program);
}

}  // namespace
}  // namespace holvex::test
