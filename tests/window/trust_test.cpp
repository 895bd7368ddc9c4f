// The window as a trust boundary, in the real window under Xvfb driven
// through WebKitWebDriver: no frame but the top frame of our own page reaches
// the commands, the window never leaves our pages nor opens others, a page
// whose web process ended comes back, and a stored geometry larger than the
// screen is fitted into it.
//
// WebKit's automation keeps waiting for a navigation that was refused, so no
// screenshot is taken through WebDriver once one was.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/json/serialize.hpp>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "plugins/window_state/state_file.hpp"
#include "support/holvex_process.hpp"
#include "support/local_client.hpp"
#include "support/subprocess.hpp"
#include "support/virtual_display.hpp"
#include "support/webdriver.hpp"
#include "window/window_helpers.hpp"

namespace holvex_trust_test {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using holvex::test::WebDriverSession;
using namespace holvex_desktop::plugins::window_state;
using holvex::test::window::eventually;
using holvex::test::window::read_file;
using holvex::test::window::save_screen;
using holvex::test::window::web_processes_of;
using ::testing::HasSubstr;
using ::testing::Not;

// Wraps a value in the reply shape the session's calls are compared against: ok(nullptr) is {"ok":
// null}, what a command without a result gives, and also what an unanswered message resolves to.
json::value ok(json::value value) {
    return json::object{{"ok", std::move(value)}};
}

// A page on loopback, served by Python's web server from a folder of its own.
class LoopbackPages {
public:
    explicit LoopbackPages(const fs::path& folder)
        : port_(holvex::test::free_port()),
          server_({"python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory", folder.string(),
                   std::to_string(port_)}) {
        // The server starts in its own time, so a fresh client tries to connect every 50 ms for up
        // to 10 s; without the wait a frame could be loaded before anything listens.
        if (!eventually([&] { return holvex::test::LocalClient(port_).connected(); }))
            throw std::runtime_error("the loopback web server did not start");
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    std::uint16_t port_;
    holvex::test::Subprocess server_;
};

// A script that asks for the project and tells the page that holds it what it got.
constexpr std::string_view probe_script =
    "window.webkit.messageHandlers.holvex.postMessage({kind: 'invoke', command: 'config_get_project', args: {}})"
    ".then((reply) => parent.postMessage('reply ' + reply, '*'), (e) => parent.postMessage('refused ' + e, '*'));";

// Each test gets its own instance of the three members below, so no display, home folder, state
// file or program output is carried from one test to the next.
class TrustedWindow : public ::testing::Test {
protected:
    // Under home/data, which start() gives the program as XDG_DATA_HOME, so a test can write a
    // .state here before the program starts.
    fs::path state_file() const { return home_.path() / "data" / "holvex" / "app" / "config" / ".state"; }
    // The file the program's output is written to; tests read it whole and look for its logged
    // messages.
    fs::path output_file() const { return home_.path() / "program-output"; }

    std::unique_ptr<WebDriverSession> start() {
        // The program is kept on the virtual X display (Wayland emptied, GDK forced to X11), and
        // HOME and both XDG folders point into the test's home, so every file it reads or writes
        // is made by the test.
        std::vector<std::string> env = {"DISPLAY=" + display_.name(),
                                        "WAYLAND_DISPLAY=",
                                        "GDK_BACKEND=x11",
                                        "NO_AT_BRIDGE=1",
                                        "HOLVEX_WEBDRIVER=1",
                                        "HOME=" + home_.path().string(),
                                        "XDG_CONFIG_HOME=" + (home_.path() / "config").string(),
                                        "XDG_DATA_HOME=" + (home_.path() / "data").string()};
        // Runs the build's program with the test pages in place of the front end.
        auto session = std::make_unique<WebDriverSession>(holvex::test::WebDriverOptions{
            HOLVEX_BINARY_DIR "/holvex-desktop-test-pages", {}, std::move(env), output_file().string()});
        // The session opens with both windows, the main one and the splash; the tests below drive
        // the main window's page.
        session->switch_to_page("/index.html");
        return session;
    }
    // Re-reads the whole output on every 50 ms poll, so the text counts wherever and whenever it
    // was written before the limit ends; false after 10 s by default.
    bool output_shows(const std::string& text, std::chrono::milliseconds limit = 10s) const {
        return eventually([&] { return read_file(output_file()).find(text) != std::string::npos; }, limit);
    }

    // Our page answers a command.
    static void expect_page_works(WebDriverSession& session) {
        // Still on our own page, at our own scheme: no attempt before this made the window leave
        // it.
        EXPECT_EQ(session.execute("return location.href;"), "holvex-app://localhost/index.html");
        // A full command round trip still works after whatever the test did to the window.
        EXPECT_EQ(session.call("window.__HOLVEX__.invoke('greet', {name: 'x'})"),
                  ok("Hello, x! You've been greeted from the native side of Holvex!"));
    }

    holvex::test::InstanceSocketLock instance_;
    holvex::test::VirtualDisplay display_;
    holvex::test::HolvexHome home_;
};

TEST_F(TrustedWindow, OnlyTheTopFrameOfOurPageReachesTheCommands) {
    // The loopback server serves this folder inside the test's home, so each test writes its own
    // pages.
    const auto served = home_.path() / "served";
    fs::create_directories(served);
    // The probe page holds only the probe script, which runs as soon as the frame loads.
    std::ofstream(served / "probe.html") << "<!doctype html><script>" << probe_script << "</script>";
    LoopbackPages pages(served);
    auto session = start();

    // Serialising the HTML as a JSON string escapes its quotes; the two quote marks around it
    // become plain text in the frame's page.
    const std::string data_frame =
        "data:text/html," + json::serialize(json::string("<script>" + std::string(probe_script) + "</script>"));
    // The listener keeps every message's data as a string, one frame of each kind is appended, and
    // after 3 s the promise resolves with all that was heard.
    const auto heard = session->call(
        "new Promise((resolve) => {"
        "  const heard = [];"
        "  window.addEventListener('message', (event) => heard.push(String(event.data)));"
        "  for (const src of [" +
        json::serialize(json::string(data_frame)) + ", " + json::serialize(json::string(pages.url("/probe.html"))) +
        "]) {"
        "    const frame = document.createElement('iframe');"
        "    frame.src = src;"
        "    document.body.appendChild(frame);"
        "  }"
        "  setTimeout(() => resolve(heard), 3000);"
        "})");
    // Nothing heard means neither frame's probe got a reply or a refusal back to post to this
    // page.
    EXPECT_EQ(heard, ok(json::array{})) << json::serialize(heard);

    // The top frame itself, past the script interface: no key, no answer
    // (WebKit resolves an unanswered message with undefined).
    EXPECT_EQ(session->call("window.webkit.messageHandlers.holvex.postMessage({kind: 'invoke', "
                            "command: 'config_get_project', args: {secret_probe: 1}})"),
              ok(nullptr));
    // The message is not dropped without trace: the program logs it.
    EXPECT_TRUE(output_shows("a message without the page's key was dropped"));
    // Its content is not logged: the argument's name appears nowhere in the output.
    EXPECT_THAT(read_file(output_file()), Not(HasSubstr("secret_probe")));
    expect_page_works(*session);
}

// Each attempt runs in the main page, then after half a second the window count and the page are
// checked, so a later attempt starts from our page again.
TEST_F(TrustedWindow, TheWindowNeverLeavesOurPagesNorOpensOthers) {
    const auto served = home_.path() / "served";
    fs::create_directories(served);
    std::ofstream(served / "away.html") << "<!doctype html><p>away</p>";
    LoopbackPages pages(served);
    auto session = start();
    // The URL as a JSON string literal, quotes included, which is also a valid script string
    // literal for the attempts below.
    const auto away = json::serialize(json::string(pages.url("/away.html")));
    // A new window to another address and to our own page, a link with a _blank target, a form
    // sent elsewhere, and navigations to a data: URL and to the loopback page.
    const std::vector<std::string> attempts = {
        "window.open(" + away + ");",
        "window.open('holvex-app://localhost/index.html');",
        "const link = document.createElement('a'); link.href = " + away +
            "; link.target = '_blank'; document.body.appendChild(link); link.click();",
        "const form = document.createElement('form'); form.action = " + away +
            "; document.body.appendChild(form); form.submit();",
        "location.href = 'data:text/html,<p>elsewhere</p>';",
        "location.href = " + away + ";",
    };
    for (const auto& attempt : attempts) {
        SCOPED_TRACE(attempt);
        // "return null;" is appended because execute runs a function body; each attempt is a
        // statement and gives no value itself.
        session->execute(attempt + " return null;");
        // Navigations and new windows happen after the script returns, so a fixed wait lets any of
        // them show before counting.
        std::this_thread::sleep_for(500ms);
        // The splash is not closed in this test, so two handles means no window was added.
        EXPECT_EQ(session->handles().size(), 2u) << "only the main and the splash window";
        expect_page_works(*session);
    }
}

// A person's click on a link, with real X input: an address the window may
// open goes to the user's default program; the window stays on our page.
TEST_F(TrustedWindow, AClickedLinkGoesToTheUsersProgramWhenItsAddressIsAllowed) {
    // The user's default program for https: a script that notes the URL.
    const auto opened = home_.path() / "opened-url";
    // The script writes its first argument with printf '%s', without a newline, so the file can be
    // compared with the URL exactly.
    const auto browser = home_.path() / "browser";
    std::ofstream(browser) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << opened.string() << "'\n";
    // owner_all includes the execute bit the desktop entry's Exec needs.
    fs::permissions(browser, fs::perms::owner_all);
    fs::create_directories(home_.path() / "data" / "applications");
    // %u hands the clicked URL to the script as its first argument; the entry claims both https
    // and ftp.
    std::ofstream(home_.path() / "data" / "applications" / "test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Browser\nExec=" << browser.string()
        << " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/ftp;\n";
    fs::create_directories(home_.path() / "config");
    // ftp has a default program too, so the refused case shows the window's own refusal and not a
    // missing handler.
    std::ofstream(home_.path() / "config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=test-browser.desktop\n"
           "x-scheme-handler/ftp=test-browser.desktop\n";

    auto session = start();
    // With the splash closed only the main window is left, so a window made by a click shows as a
    // second handle.
    ASSERT_EQ(session->call("window.__HOLVEX__.invoke('close_splash')"), ok(nullptr));
    const auto x_env = holvex::test::with_env({"DISPLAY=" + display_.name()});
    // Finds a visible window named exactly Holvex; xdotool exits with 0 only when one matches, and
    // prints one window id per line.
    const auto found =
        holvex::test::run_process({"xdotool", "search", "--onlyvisible", "--name", "^Holvex$"}, {}, x_env);
    ASSERT_EQ(found.exit_code, 0) << "the main window is shown";
    // The first id found, cut before its newline.
    const auto window = found.output.substr(0, found.output.find('\n'));
    struct Case {
        const char* href;
        const char* target;
        const char* opened;
    };
    // An empty "opened" means the address must not reach the user's program; ftp is refused though
    // a handler exists, and https goes out whether or not the link asks for a new window.
    const std::vector<Case> cases = {
        {"ftp://example.com/refused", "", ""},
        {"https://example.com/clicked", "", "https://example.com/clicked"},
        {"https://example.com/new-window", "_blank", "https://example.com/new-window"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.href);
        // Removed before each case, so what is read comes from this click alone and the refused
        // case can test that the file is absent.
        fs::remove(opened);
        // The link is fixed at 200, 300 with padding so it has a size to click; its centre comes
        // back rounded, e.g. a box at x 200 and 100 wide gives 250.
        const auto centre = session->execute(
            "const link = document.createElement('a'); link.textContent = 'a link'; link.href = " +
            json::serialize(json::string(c.href)) + "; link.target = " + json::serialize(json::string(c.target)) +
            "; link.style = 'position: fixed; left: 200px; top: 300px; padding: 20px; background: #fff';"
            "document.body.appendChild(link); const box = link.getBoundingClientRect();"
            "return [Math.round(box.x + box.width / 2), Math.round(box.y + box.height / 2)];");
        // Real X input: the pointer moves to the link's centre relative to the window found above
        // and presses button 1, so the engine sees a person's click rather than a scripted one.
        const auto clicked = holvex::test::run_process(
            {"xdotool", "mousemove", "--window", window, std::to_string(centre.at(0).as_int64()),
             std::to_string(centre.at(1).as_int64()), "click", "1"},
            {}, x_env);
        ASSERT_EQ(clicked.exit_code, 0) << clicked.output;
        // A non-empty expected address means the user's program must have been given exactly that
        // URL.
        if (*c.opened) {
            EXPECT_TRUE(eventually([&] { return read_file(opened) == c.opened; })) << read_file(opened);
        } else {
            // Absence cannot be polled for, so a fixed second passes before the file is checked.
            std::this_thread::sleep_for(1s);
            EXPECT_FALSE(fs::exists(opened));
        }
        // Even the _blank link leaves the window count at one.
        EXPECT_EQ(session->handles().size(), 1u) << "no window was made";
        expect_page_works(*session);
        // Taking the link away keeps each case's link the only one on the page.
        session->execute("document.querySelector('a').remove(); return null;");
    }
}

// WebKit ends the WebDriver session with the web process of the page it
// drives: after the first crash the page is watched from the outside, through
// the program's events, its web processes and the screen.
TEST_F(TrustedWindow, APageWhoseWebProcessEndedComesBackUntilItEndsTooOften) {
    auto session = start();
    // The program's pid, needed after the first crash, when the WebDriver session ends with the
    // web process.
    const pid_t program = session->program_pid();
    ASSERT_NE(program, 0);
    // A working command before any crash, checked only for its "ok" key.
    ASSERT_EQ(session->call("window.__HOLVEX__.invoke('greet', {name: 'x'})").as_object().count("ok"), 1u);

    // Every web process killed so far, so each wait below waits for a new one rather than counting
    // one that is still dying.
    std::vector<pid_t> ended;
    // Waits until exactly one web process runs and it is new, then kills it with SIGKILL, which it
    // cannot handle, so the program sees a crash.
    const auto kill_web_processes = [&] {
        std::vector<pid_t> running;
        EXPECT_TRUE(eventually([&] {
            running = web_processes_of(program);
            return running.size() == 1 && std::ranges::find_first_of(running, ended) == running.end();
        })) << "a new web process, shared by both windows";
        for (const pid_t pid : running) ::kill(pid, SIGKILL);
        ended.insert(ended.end(), running.begin(), running.end());
    };
    // Counts occurrences, going on one character past each match; the output holds one JSON line
    // per message, so each count is a number of log lines.
    const auto count = [&](const std::string& text) {
        const auto output = read_file(output_file());
        std::size_t n = 0;
        for (auto at = output.find(text); at != std::string::npos; at = output.find(text, at + 1)) ++n;
        return n;
    };
    // A fragment of the main window's log line for a crash, so the splash window's crash lines are
    // not counted.
    const std::string crashed =
        "\"message\":\"the page's web process ended\",\"window\":\"main\",\"reason\":\"crashed\"";
    const std::string loaded =
        "\"message\":\"the page was loaded again after its web process ended\",\"window\":\"main\"";
    // Without the window field, so each crash counts once per window: two after the first crash,
    // four after the second.
    const std::string any_loaded = "\"message\":\"the page was loaded again after its web process ended\"";
    // Three crashes in a row each end with the page loaded again.
    for (std::size_t crash = 1; crash <= 3; ++crash) {
        SCOPED_TRACE("crash " + std::to_string(crash));
        kill_web_processes();
        // After the second kill, for instance, exactly two crash lines for the main window.
        EXPECT_TRUE(eventually([&] { return count(crashed) == crash; })) << read_file(output_file());
        EXPECT_TRUE(eventually([&] { return count(loaded) == crash; })) << "the page comes back by itself";
        // Both windows' pages are loaded before the next kill: the engine ends
        // the whole program when a web process dies while it is being started.
        EXPECT_TRUE(eventually([&] { return count(any_loaded) == 2 * crash; })) << read_file(output_file());
    }
    // Once more within the minute: it is not loaded again, and says so.
    kill_web_processes();
    // The fourth kill comes within the same minute as the other three.
    EXPECT_TRUE(output_shows("the page's web process ended too often; it is not loaded again"));
    const auto dialog = [&] {
        return holvex::test::run_process({"xdotool", "search", "--onlyvisible", "--name", "^Holvex$"}, {},
                                         holvex::test::with_env({"DISPLAY=" + display_.name()}));
    };
    // The message is shown on screen, so a visible window named Holvex is looked for on the X
    // display.
    EXPECT_TRUE(eventually([&] { return dialog().exit_code == 0; })) << "a message dialog is shown";
    // Time for a reload that should not happen before checking that no web process runs.
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(web_processes_of(program).empty()) << "the page is not loaded again";
    // Still three: the fourth crash brought no reload.
    EXPECT_EQ(count(loaded), 3u);
    // /proc/PID/exe exists only while the process does.
    EXPECT_TRUE(fs::exists("/proc/" + std::to_string(program) + "/exe")) << "the program goes on running";
}

TEST_F(TrustedWindow, AStoredGeometryLargerThanTheScreenIsFittedIntoIt) {
    // Values a .state can hold that are not a size: a width or height that is not a number, or is
    // infinite.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        WindowStateRecord stored;
        json::value window;
    };
    // The screen of the virtual display is 1280 by 1024; the window's own
    // size is 1000 by 800, at least 880 by 550.
    const std::vector<Case> cases = {
        {"oversized", {70000, 70000, 10, 10, false, true, true, false}, {{"width", 1280}, {"height", 1024}}},
        {"one side oversized", {900, 5000, 10, 10, false, true, true, false}, {{"width", 900}, {"height", 1024}}},
        {"below the minimum", {100, 100, 10, 10, false, true, true, false}, {{"width", 880}, {"height", 550}}},
        {"not a number", {nan, 700, 10, 10, false, true, true, false}, {{"width", 1000}, {"height", 800}}},
        {"infinite", {900, inf, 10, 10, false, true, true, false}, {{"width", 1000}, {"height", 800}}},
    };
    // Each case writes its own .state and starts its own program; the session made in the last
    // iteration is destroyed at the end of it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(state_file().parent_path());
        // A single record named "main"; the other fields are the same in all cases.
        const auto bytes = encode_window_states({{"main", c.stored}});
        // The encoded bytes are written as they are, in binary mode.
        std::ofstream(state_file(), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        auto session = start();
        // Closing the splash is what shows the main window with its stored geometry.
        ASSERT_EQ(session->call("window.__HOLVEX__.invoke('close_splash')"), ok(nullptr));
        // Only the size is compared: 5000 high becomes the screen's 1024 while 900 wide stays; 100
        // by 100 is raised to the minimum 880 by 550; with one side NaN or infinite the default
        // 1000 by 800 is used, even for the side that was valid.
        const auto shown = session->call("window.__HOLVEX__.invoke('get_window')");
        ASSERT_TRUE(shown.as_object().contains("ok")) << json::serialize(shown);
        EXPECT_EQ(shown.at("ok").at("width"), c.window.at("width"));
        EXPECT_EQ(shown.at("ok").at("height"), c.window.at("height"));
        // One screenshot per case, named after it.
        save_screen(display_.name(), std::string("trust-restored-") + c.name);
    }
}

}  // namespace
}  // namespace holvex_trust_test
