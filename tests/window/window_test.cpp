// The desktop program's real windows under Xvfb, driven in their own engine
// through WebKitWebDriver: start-up, the window commands and the window
// state, the script interface and what it refuses, the URL protocol, and that
// the engine's helper processes get no socket of the program.
//
// The program runs with test pages of its own (tests/window/pages) in place
// of the front end, so that nothing on the pages acts by itself; one flow
// runs the real front end against a real sshd. Screenshots go to the build
// folder, window-screenshots/.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

#include "forward_ssh/forward_ssh_fixture.hpp"
#include "plugins/window_state/state_file.hpp"
#include "support/holvex_process.hpp"
#include "support/local_client.hpp"
#include "support/subprocess.hpp"
#include "support/virtual_display.hpp"
#include "support/webdriver.hpp"
#include "window/window_helpers.hpp"

namespace fs = std::filesystem;
namespace json = boost::json;
using holvex::test::HolvexHome;
using holvex::test::WebDriverSession;
using holvex::test::window::children_of;
using holvex::test::window::command_of;
using holvex::test::window::read_file;
using holvex::test::window::save_screen;
using holvex::test::window::web_processes_of;
using namespace holvex_desktop::plugins::window_state;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// The success shape of a reply, {"ok": value}, as the session's calls return it.
json::value ok(json::value value) {
    return json::object{{"ok", std::move(value)}};
}
// The failure shape, {"err": value}, carrying the refusal's message.
json::value err(json::value value) {
    return json::object{{"err", std::move(value)}};
}

// The sockets a process holds: the targets "socket:[INODE]" of its descriptors.
std::set<std::string> sockets_of(pid_t pid) {
    // A std::set keeps the entries sorted and unique, which set_intersection in the socket test
    // needs.
    std::set<std::string> sockets;
    // Every call takes the error code, so a process that ends or a descriptor that closes while it
    // is listed yields fewer entries instead of an exception.
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        // A failed read gives an empty path, which does not start with "socket:" and is left out.
        const auto target = fs::read_symlink(fd.path(), ec).string();
        if (target.starts_with("socket:")) sockets.insert(target);
    }
    return sockets;
}

// Each test gets its own instance of the three members below, so display, home folder, state file
// and output are never shared between tests.
class RealWindow : public ::testing::Test {
protected:
    fs::path state_file() const { return home_.path() / "data" / "holvex" / "app" / "config" / ".state"; }
    fs::path output_file() const { return home_.path() / "program-output"; }

    // Decodes the .state the program wrote; when it cannot be decoded the test fails and an empty
    // set of states is returned, so comparisons fail rather than read a missing value.
    WindowStates stored_states() const {
        const auto text = read_file(state_file());
        auto states = decode_window_states(
            holvex::core::CompactView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        EXPECT_TRUE(states) << "undecodable .state";
        return states ? *states : WindowStates{};
    }

    // Writes the states in the program's own encoding, creating the folders first, for a program
    // started afterwards to read.
    void store_states(const WindowStates& states) const {
        fs::create_directories(state_file().parent_path());
        const auto bytes = encode_window_states(states);
        std::ofstream(state_file(), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // The environment of the driver, and so of the program.
    std::vector<std::string> environment(const std::vector<std::string>& extra = {}) const {
        // X11 on the virtual display, Wayland emptied, and HOME and both XDG folders inside the
        // test's home, so the program touches only files the test made.
        std::vector<std::string> env = {"DISPLAY=" + display_.name(),
                                        "WAYLAND_DISPLAY=",
                                        "GDK_BACKEND=x11",
                                        "NO_AT_BRIDGE=1",
                                        "HOLVEX_WEBDRIVER=1",
                                        "HOME=" + home_.path().string(),
                                        "XDG_CONFIG_HOME=" + (home_.path() / "config").string(),
                                        "XDG_DATA_HOME=" + (home_.path() / "data").string()};
        // Extra entries, such as GDK_SCALE or the SSH agent's socket, come after the fixed ones.
        env.insert(env.end(), extra.begin(), extra.end());
        return env;
    }

    // Unlike the trust tests this does not pick a page; callers switch to one themselves. The
    // binary can be replaced by a copy or by the program with its real front end.
    std::unique_ptr<WebDriverSession> start(const std::vector<std::string>& extra_env = {},
                                            std::string binary = HOLVEX_BINARY_DIR "/holvex-desktop-test-pages") {
        return std::make_unique<WebDriverSession>(
            holvex::test::WebDriverOptions{std::move(binary), {}, environment(extra_env), output_file().string()});
    }
    // Waits until the program's output holds `text`.
    bool output_shows(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(10)) const {
        // Re-reads the whole output every 50 ms until the text shows or the limit passes.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (read_file(output_file()).find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    holvex::test::InstanceSocketLock instance_;
    holvex::test::VirtualDisplay display_;
    HolvexHome home_;
};

TEST_F(RealWindow, StartsWithBothWindowsHiddenAndRegistersTheUrlProtocol) {
    // A list that already holds other associations and another default for holvex, so the test can
    // see that only that one line changes.
    const auto mimeapps = home_.path() / "config" / "mimeapps.list";
    fs::create_directories(mimeapps.parent_path());
    std::ofstream(mimeapps) << "[Added Associations]\ntext/plain=editor.desktop;\n\n[Default Applications]\n"
                               "x-scheme-handler/holvex=old.desktop\ntext/html=browser.desktop\n";
    auto session = start();
    // The main window and the splash.
    EXPECT_EQ(session->handles().size(), 2u);
    const auto web_processes = web_processes_of(session->program_pid());
    ASSERT_EQ(web_processes.size(), 1u) << "both pages run in one web process";
    // 33 bytes: the 32 characters and the NUL that ends each entry in /proc/PID/environ, so a
    // longer value such as "=10" does not match.
    EXPECT_THAT(read_file("/proc/" + std::to_string(web_processes[0]) + "/environ"),
                HasSubstr(std::string("WEBKIT_DISABLE_DMABUF_RENDERER=1\0", 33)))
        << "the engine sets up no GPU buffers";
    struct Case {
        const char* page;
        json::value window;
    };
    // The main window has the native title bar and a size of 1000 by 800; the splash is 350 by 225
    // without one.
    const std::vector<Case> cases = {
        {"/index.html", {{"width", 1000}, {"height", 800}, {"isMaximized", false}, {"hasNativeTitlebar", true}}},
        {"/splash.html", {{"width", 350}, {"height", 225}, {"isMaximized", false}, {"hasNativeTitlebar", false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        session->switch_to_page(c.page);
        // At start-up both pages are hidden, run in a secure context and have the script
        // interface.
        EXPECT_EQ(session->execute("return [document.visibilityState, isSecureContext, typeof window.__HOLVEX__];"),
                  (json::array{"hidden", true, "object"}));
        EXPECT_EQ(session->call("window.__HOLVEX__.invoke('get_window')"), ok(c.window));
    }
    // Nothing is stored until a window is closed.
    EXPECT_FALSE(fs::exists(state_file()));

    const auto desktop_file = home_.path() / "data" / "applications" / "dev.holvex.app.desktop";
    // The program's path is quoted in Exec and followed by "link %u", which hands the opened URL
    // to it.
    EXPECT_EQ(read_file(desktop_file),
              "[Desktop Entry]\nType=Application\nName=Holvex\nIcon=dev.holvex.app\nExec=\"" HOLVEX_BINARY_DIR
              "/holvex-desktop-test-pages\" link %u\nMimeType=x-scheme-handler/holvex;\nNoDisplay=true\n");
    // Only the holvex default now names the program's entry; every other line is kept as it was.
    EXPECT_EQ(read_file(mimeapps),
              "[Added Associations]\ntext/plain=editor.desktop;\n\n[Default Applications]\n"
              "x-scheme-handler/holvex=dev.holvex.app.desktop\ntext/html=browser.desktop\n");
}

TEST_F(RealWindow, CloseSplashRestoresTheStoredGeometryAndCloseWindowSavesIt) {
    // Besides "main", a record for a window named "gone", with only x set; after closing it is
    // still in the file, so saving keeps records of other windows.
    store_states({{"main", {900, 700, 120, 90, false, true, true, false}}, {"gone", {.x = 5}}});
    auto session = start();
    session->switch_to_page("/index.html");
    // The restored size reaches the page as the resize event.
    EXPECT_EQ(session->call("new Promise((resolve) => {"
                            "  window.__HOLVEX__.listen('holvex://resize', resolve);"
                            "  window.__HOLVEX__.invoke('close_splash');"
                            "})"),
              ok({{"width", 900}, {"height", 700}}));
    // close_splash closed the splash, leaving one handle.
    EXPECT_EQ(session->handles().size(), 1u) << "the splash window is closed";
    // The main window is visible once the splash is closed.
    EXPECT_EQ(session->execute("return document.visibilityState;"), "visible");
    EXPECT_EQ(session->call("window.__HOLVEX__.invoke('get_window')"),
              ok({{"width", 900}, {"height", 700}, {"isMaximized", false}, {"hasNativeTitlebar", true}}));
    // "main" is visible now: nothing more happens.
    EXPECT_EQ(session->call("window.__HOLVEX__.invoke('close_splash')"), ok(nullptr));
    save_screen(display_.name(), "main-after-close-splash");

    // The window goes away before the reply could reach its page.
    EXPECT_THROW(session->call("window.__HOLVEX__.invoke('close_window')"), std::runtime_error);
    // The program ends within 10 s once its last window is closed.
    ASSERT_TRUE(session->program_ended(std::chrono::seconds(10))) << "closing the last window ends the program";
    // The main window was not moved or resized, so its stored geometry is saved back unchanged.
    EXPECT_EQ(stored_states(),
              (WindowStates{{"main", {900, 700, 120, 90, false, true, true, false}}, {"gone", {.x = 5}}}));
}

TEST_F(RealWindow, GetWindowCountsPhysicalPixels) {
    // GDK_SCALE 2 doubles the same window's 1000 by 800 to 2000 by 1600.
    const std::vector<std::pair<std::string, json::value>> cases = {
        {"1", {{"width", 1000}, {"height", 800}, {"isMaximized", false}, {"hasNativeTitlebar", true}}},
        {"2", {{"width", 2000}, {"height", 1600}, {"isMaximized", false}, {"hasNativeTitlebar", true}}},
    };
    for (const auto& [scale, window] : cases) {
        SCOPED_TRACE("scale " + scale);
        // A new program for each scale; the session of the previous iteration is destroyed at the
        // end of it.
        auto session = start({"GDK_SCALE=" + scale});
        session->switch_to_page("/index.html");
        EXPECT_EQ(session->call("window.__HOLVEX__.invoke('get_window')"), ok(window));
    }
}

TEST_F(RealWindow, CloseWindowThatCannotSaveLeavesTheWindowOpen) {
    // A file where the folder of ".state" belongs.
    fs::create_directories(state_file().parent_path().parent_path());
    std::ofstream(state_file().parent_path()) << "not a folder";
    auto session = start();
    session->switch_to_page("/index.html");
    ASSERT_EQ(session->call("window.__HOLVEX__.invoke('close_splash')"), ok(nullptr));
    // Saving the state fails here, so close_window answers with an error instead of closing.
    const auto closed = session->call("window.__HOLVEX__.invoke('close_window')");
    ASSERT_TRUE(closed.as_object().contains("err")) << json::serialize(closed);
    // The system's error text reaches the page.
    EXPECT_THAT(std::string(closed.at("err").as_string()), HasSubstr("Not a directory"));
    // The window did not close: it is still visible and still answers commands.
    EXPECT_EQ(session->execute("return document.visibilityState;"), "visible");
    EXPECT_TRUE(session->call("window.__HOLVEX__.invoke('get_window')").as_object().contains("ok"));
}

TEST_F(RealWindow, RefusesWhatIsNotAWellFormedCallFromOurPages) {
    auto session = start();
    session->switch_to_page("/index.html");
    // Command names match exactly, case and trailing blank included; a missing argument is named;
    // raw messages without the page's key get no answer; startDragging needs a pointer press;
    // fetch stays within the app's scheme; and the interface objects are frozen.
    const std::vector<std::pair<std::string, json::value>> cases = {
        {"window.__HOLVEX__.invoke('GREET')", err("command GREET not found")},
        {"window.__HOLVEX__.invoke('greet ', {name: 'x'})", err("command greet  not found")},
        {"window.__HOLVEX__.invoke('greet')",
         err("invalid args `name` for command `greet`: command greet missing required key name")},
        {"window.__HOLVEX__.invoke('greet', {name: 'x'})",
         ok("Hello, x! You've been greeted from the native side of Holvex!")},
        // Past the script interface a message has no page key: dropped, answered undefined.
        {"window.webkit.messageHandlers.holvex.postMessage(42)", ok(nullptr)},
        {"window.webkit.messageHandlers.holvex.postMessage({kind: 'window', op: 'fly'})", ok(nullptr)},
        {"window.webkit.messageHandlers.holvex.postMessage({kind: 'invoke', command: 'greet', args: 3})", ok(nullptr)},
        {"window.__HOLVEX__.window.startDragging()", err("no pointer press to start a drag from")},
        {"window.__HOLVEX__.window.toggleMaximize()", ok(nullptr)},
        {"window.__HOLVEX__.listen('app_event')", err("listen needs an event name and a handler function")},
        {"fetch('/missing.html').then((r) => r.status)", ok(404)},
        {"fetch('/index.html').then((r) => r.headers.get('content-type'))", ok("text/html; charset=utf-8")},
        {"Object.isFrozen(window.__HOLVEX__) && Object.isFrozen(window.__HOLVEX__.window)", ok(true)},
    };
    // The failing call is printed beside each mismatch.
    for (const auto& [call, reply] : cases) EXPECT_EQ(session->call(call), reply) << call;
    // A page from elsewhere is never shown in the window.
    session->execute("location.href = 'data:text/html,<p>elsewhere</p>'; return null;");
    EXPECT_EQ(session->execute("return [location.href, typeof window.__HOLVEX__];"),
              (json::array{"holvex-app://localhost/index.html", "object"}));
    EXPECT_EQ(session->call("window.__HOLVEX__.invoke('greet', {name: 'x'})"),
              ok("Hello, x! You've been greeted from the native side of Holvex!"));
}

// A helper process of the engine may outlive the program or a forward: one
// that held a socket of the program would keep its name or port taken. The
// engine's own connections to its helpers are socket pairs, whose ends are
// distinct sockets.
TEST_F(RealWindow, TheEnginesHelperProcessesHoldNoSocketOfTheProgram) {
    auto session = start();
    session->switch_to_page("/index.html");
    // The page has finished loading, so its web process exists and has its descriptors.
    ASSERT_EQ(session->execute("return document.readyState;"), "complete");
    const pid_t program = session->program_pid();
    ASSERT_NE(program, 0);
    const auto own = sockets_of(program);
    // The program's own sockets are the ones no helper may hold.
    ASSERT_FALSE(own.empty()) << "the program holds at least its single-instance socket";
    // All direct children of the program, web process or not.
    const auto helpers = children_of(program);
    ASSERT_TRUE(std::ranges::any_of(helpers, [](pid_t helper) { return command_of(helper) == "WebKitWebProces"; }))
        << "the page runs in a web process started by the program";
    // Each helper's sockets are compared with the program's; both come sorted from std::set, as
    // set_intersection requires.
    for (const pid_t helper : helpers) {
        std::vector<std::string> shared;
        std::ranges::set_intersection(own, sockets_of(helper), std::back_inserter(shared));
        EXPECT_THAT(shared, IsEmpty()) << "held by " << helper << ", " << command_of(helper);
    }
}

TEST_F(RealWindow, OpensOnlyAllowedUrlsAndWritesTheClipboard) {
    // The user's default program for https: a script that notes the URL.
    const auto opened = home_.path() / "opened-url";
    const auto browser = home_.path() / "browser";
    // printf '%s' writes the URL without a newline, so the file compares exactly; owner_all makes
    // the script executable.
    std::ofstream(browser) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << opened.string() << "'\n";
    fs::permissions(browser, fs::perms::owner_all);
    fs::create_directories(home_.path() / "data" / "applications");
    std::ofstream(home_.path() / "data" / "applications" / "test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Browser\nExec=" << browser.string()
        << " %u\nMimeType=x-scheme-handler/https;\n";
    std::ofstream(home_.path() / "config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=test-browser.desktop\n";

    auto session = start();
    session->switch_to_page("/index.html");
    // The URL is refused before any program is asked, with the URL in the message.
    EXPECT_EQ(session->call("window.__HOLVEX__.shell.open('ftp://example.com')"),
              err("the URL is not allowed: ftp://example.com"));
    // The same request past the script interface has no page key: answered undefined and nothing
    // is opened.
    EXPECT_EQ(session->call("window.webkit.messageHandlers.holvex.postMessage("
                            "{kind: 'open_url', url: 'ftp://example.com'})"),
              ok(nullptr))
        << "past the script interface, without the page's key";
    EXPECT_EQ(session->call("window.__HOLVEX__.shell.open('https://example.com/a?b=c')"), ok(nullptr));
    // Polls until the script has written the file, for at most 10 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (read_file(opened).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The query string reaches the user's program unchanged.
    EXPECT_EQ(read_file(opened), "https://example.com/a?b=c");

    EXPECT_EQ(session->call("window.__HOLVEX__.clipboard.writeText('copied by holvex')"), ok(nullptr));
    // xclip reads the clipboard selection of the same X display.
    const auto pasted = holvex::test::run_process({"xclip", "-o", "-selection", "clipboard"}, {},
                                                  holvex::test::with_env({"DISPLAY=" + display_.name()}));
    EXPECT_EQ(pasted.output, "copied by holvex");
}

TEST_F(RealWindow, LinksReachTheRunningProgramThroughTheDesktopEntry) {
    // A copy of the program in a folder with blanks: the desktop entry quotes its path.
    const auto folder = home_.path() / "Program Files" / "Hol vex";
    // Blanks in both folder names and in the file name test the quoting in the desktop entry.
    fs::create_directories(folder);
    const auto copy = folder / "holvex desktop";
    fs::copy_file(HOLVEX_BINARY_DIR "/holvex-desktop-test-pages", copy);
    auto session = start({}, copy.string());
    session->switch_to_page("/index.html");
    // The path of the copy, not of the build's program, is what the entry quotes.
    EXPECT_THAT(read_file(home_.path() / "data" / "applications" / "dev.holvex.app.desktop"),
                HasSubstr("\nExec=\"" + copy.string() + "\" link %u\n"));

    // The same environment as the program's, so gio reads the same desktop entries and
    // mimeapps.list.
    auto env = environment();
    // gio opens the holvex URL through the registered entry, whose "link %u" passes it on to the
    // running program.
    const auto opened =
        holvex::test::run_process({"gio", "open", "holvex:/tunnels/42"}, {}, holvex::test::with_env(env));
    EXPECT_EQ(opened.exit_code, 0) << opened.output;
    // The running program received the link and logged that its path is unknown.
    EXPECT_TRUE(output_shows("\"message\":\"deep link request has an unknown path\""));
    // The logged path holds "tunnels", itself in quotes, escaped inside the JSON line.
    EXPECT_TRUE(output_shows("\"path\":\"\\\"tunnels\\\"\""));
}

// XPath expressions for what a person looks for on the front end's screens.
std::string button(const std::string& text) {
    // normalize-space makes the match ignore blanks around and inside the text; the text must not
    // hold a single quote.
    return "//button[normalize-space(.)='" + text + "']";
}
// The drawer that is open, so fields of a closed drawer are never matched.
const std::string open_editor = "//div[contains(@class,'ant-drawer-open')]";
std::string in_editor(const std::string& xpath) {
    // The xpath given must start with "//" so it looks below the open drawer.
    return open_editor + xpath;
}
// The open editor once it has slid in: clicks land where the fields are.
const std::string editor_in_place =
    in_editor("//div[contains(@class,'ant-drawer-content-wrapper')][not(contains(@class,'motion'))]");
// The Enter key, as WebDriver types it.
const std::string enter = "\xEE\x80\x87";
std::string labelled(const std::string& label) {
    // The input whose id equals the "for" attribute of the label with that text, both inside the
    // open drawer.
    return in_editor("//input[@id=" + open_editor + "//label[normalize-space(.)='" + label + "']/@for]");
}
std::string radio(const std::string& label, int nth = 1) {
    // The parentheses make the index count over all matches in the drawer: radio("SSH Agent", 2)
    // is the second hop's radio.
    return "(" + in_editor("//label[contains(@class,'ant-radio-wrapper')][normalize-space(.)='" + label + "']") + ")[" +
           std::to_string(nth) + "]";
}
std::string placeholder(const std::string& text, int nth) {
    // Indexed the same way: the nth input with that placeholder in the drawer, one per hop.
    return "(" + in_editor("//input[@placeholder='" + text + "']") + ")[" + std::to_string(nth) + "]";
}

// The front end itself, as a new user works: an SSH connection through a jump
// host and a forward made on the screens, ticked, and the service reached.
TEST_F(RealWindow, FrontEndForwardThroughAJumpHostReachesTheService) {
    // A fresh ed25519 key held by the test's agent, whose public key the sshd authorizes, so the
    // program can log in through the agent alone.
    holvex::test::SshAgentFixture agent;
    const auto key = agent.generate_key("ed25519");
    agent.add(key);
    auto sshd = holvex::test::SshdServer::start();
    ASSERT_TRUE(sshd) << sshd.error().display();
    (*sshd)->authorize(key.public_line);
    holvex::core::Runtime runtime{1, 1};
    // An echo server on loopback, the service reached through the forward.
    holvex::test::forward_ssh::LoopbackServer service(runtime, holvex::test::forward_ssh::echo);
    // The local port the forward will listen on.
    const auto local_port = holvex::test::free_port();

    // The program with its real front end, given the agent's socket in its environment.
    auto session = start({agent.auth_sock_env()}, HOLVEX_BINARY_DIR "/holvex-desktop");
    session->switch_to_page("/index.html");
    // The first start of the engine on a busy machine takes a while.
    session->click(button("New Connection"), std::chrono::seconds(60));
    // Waits for the drawer to finish sliding in, so typing and clicks land on its fields.
    ASSERT_TRUE(session->shows(editor_in_place));
    session->type(labelled("Name"), "jump");
    session->click(radio("SSH"));
    session->click(button("Add connection-hop"));
    // Both hops point at the same sshd, so the second is reached through the first.
    for (int hop = 1; hop <= 2; ++hop) {
        session->type(placeholder("Host (ssh.example.com)", hop), "127.0.0.1");
        session->type(placeholder("Port (22)", hop), std::to_string((*sshd)->port()));
        session->type(placeholder("Username", hop), "root");
        session->click(radio("SSH Agent", hop));
    }
    session->click(in_editor(button("Create")));
    // The connection is listed once it is created, under the name typed above.
    ASSERT_TRUE(session->shows("//div[contains(@class,'ant-card-body')]//span[normalize-space(.)='jump']"))
        << "the validated connection is not listed";

    session->click("(" + button("New Forward") + ")[1]");
    ASSERT_TRUE(session->shows(editor_in_place));
    session->type(labelled("Name"), "echo");
    // The combobox takes the connection's name; Enter picks the matching option.
    session->type(in_editor("//input[@role='combobox']"), "jump" + enter);
    session->type(labelled("Local port"), std::to_string(local_port));
    session->type(labelled("Remote port"), std::to_string(service.port()));
    session->click(in_editor(button("Create")));
    // Ticks the checkbox of the tree entry named "echo", which starts the forward.
    session->click(
        "//div[contains(@class,'ant-tree-treenode')][.//span[normalize-space(.)='echo']]"
        "//span[contains(@class,'ant-tree-checkbox')]");
    // An active forward shows a button labelled with its local port; up to 30 s is allowed for the
    // jump through both hops.
    ASSERT_TRUE(session->shows(button(std::to_string(local_port)), std::chrono::seconds(30)))
        << "the forward did not become active";
    save_screen(display_.name(), "front-end-forward-active");
    // Bytes sent to the local port come back, through the forward to the echo server.
    holvex::test::LocalClient client(local_port);
    ASSERT_TRUE(client.connected());
    // 64 KiB sent, and exactly as many bytes read back, which must be the same bytes.
    const std::string sent(64 * 1024, 'h');
    client.send(sent);
    EXPECT_EQ(client.read(sent.size()), sent);
}

}  // namespace
