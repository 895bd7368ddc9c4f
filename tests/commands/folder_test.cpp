// show_in_folder against a file manager on a private session bus, and its
// fallback when none answers there.

#include <boost/json/parse.hpp>
#include <fstream>
#include <iterator>

#include "commands/commands_fixture.hpp"
#include "support/scoped_env.hpp"
#include "support/session_bus.hpp"

namespace holvex::test {
namespace {

namespace fs = std::filesystem;

// The bus address is set from bus_, so bus_ is declared before it. PATH is cut down to bin_ alone,
// so the only xdg-open that can be found is the recording script, or none at all.
class ShowInFolder : public CommandsTest {
protected:
    // A stand-in xdg-open on PATH that records its arguments as "[arg]" each.
    void fake_xdg_open() {
        const auto recorded = opened_.string();
        // The script writes to a ".new" file and then moves it into place, so opened() never reads
        // a half-written record.
        bin_.write("xdg-open",
                   "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > '" + recorded + ".new' && /bin/mv '" +
                       recorded + ".new' '" + recorded + "'\n",
                   true);
    }

    std::string opened() const {
        // A missing record is returned as a message, so the comparing EXPECT shows it.
        if (!poll_until([&] { return fs::exists(opened_); })) return "xdg-open was not started";
        std::ifstream in(opened_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    SessionBus bus_;
    ScopedEnv bus_address_{"DBUS_SESSION_BUS_ADDRESS", bus_.address()};
    TempDir bin_{"holvex-bin"};
    ScopedEnv path_{"PATH", bin_.path().string()};
    fs::path opened_ = bin_ / "opened";
};

TEST_F(ShowInFolder, TheFileManagerOnTheSessionBusShowsTheFile) {
    FileManagerService file_manager(bus_);
    fake_xdg_open();
    // Spaces and "#" in the path are percent-encoded in the URI given to ShowItems, and xdg-open
    // is not started.
    EXPECT_EQ(call("show_in_folder", R"({"path": "/home/me/My Projects/a b#1.holvex"})"), "ok null");
    auto shown = file_manager.next_call();
    ASSERT_TRUE(shown);
    EXPECT_EQ(*shown, boost::json::parse(R"({"method": "ShowItems",
        "uris": ["file:///home/me/My%20Projects/a%20b%231.holvex"], "startup_id": ""})"));
    EXPECT_FALSE(fs::exists(opened_));
}

TEST_F(ShowInFolder, WithoutAFileManagerOnTheBusTheFolderIsOpened) {
    FileManagerService absent(bus_, false);
    fake_xdg_open();
    EXPECT_EQ(call("show_in_folder", R"({"path": "/home/me/My Projects/a b.holvex"})"), "ok null");
    // The fallback opens the parent folder, with its path passed as is and not encoded.
    EXPECT_EQ(opened(), "[/home/me/My Projects]");
}

// No xdg-open exists on PATH here, so the start fails and the reply is the system's error text.
TEST_F(ShowInFolder, NothingToStartIsTheSystemsError) {
    FileManagerService absent(bus_, false);
    EXPECT_EQ(call("show_in_folder", R"({"path": "/home/me/a.holvex"})"), R"(err "No such file or directory")");
}

TEST_F(ShowInFolder, WithoutPathTheDispatcherNamesTheMissingKey) {
    EXPECT_EQ(
        call("show_in_folder", "{}"),
        "err \"invalid args `path` for command `show_in_folder`: command show_in_folder missing required key path\"");
}

}  // namespace
}  // namespace holvex::test
