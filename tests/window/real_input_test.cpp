// The real window under a window manager (openbox), driven as a person does:
// pointer and keyboard through the X server (xdotool), WebDriver only finding
// where elements are and reading state. What goes through GTK and the window
// manager before the page sees it: drags in the page and from outside, the
// header's double click and drag, the clipboard's paste, and the native save
// dialog.
//
// Screenshots go to the build folder, window-screenshots/.

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "support/holvex_process.hpp"
#include "support/subprocess.hpp"
#include "support/virtual_display.hpp"
#include "support/webdriver.hpp"
#include "support/window_manager.hpp"
#include "support/x_input.hpp"
#include "window/window_helpers.hpp"

namespace fs = std::filesystem;
namespace json = boost::json;
using holvex::test::ScreenPoint;
using holvex::test::WebDriverSession;
using namespace std::chrono_literals;
using holvex::test::window::eventually;
using holvex::test::window::read_file;
using holvex::test::window::save_screen;

// Named: the folder's test files are compiled together.
namespace real_input {
namespace {

// The tree's shape as text: a category is its name with its children in parentheses.
std::string shape(const json::array& nodes) {
    std::string out;
    for (const auto& node : nodes) {
        if (!out.empty()) out += ' ';
        const auto& o = node.as_object();
        out += o.at("name").as_string();
        if (o.at("type") == "category") out += "(" + shape(o.at("children").as_array()) + ")";
    }
    return out;
}

// XPath expressions for what a person looks for on the front end's screens.
std::string button(const std::string& text) {
    return "//button[normalize-space(.)='" + text + "']";
}
std::string tree_entry(const std::string& name) {
    return "//div[contains(@class,'ant-tree-treenode')][.//span[normalize-space(.)='" + name +
           "']]//span[contains(@class,'ant-tree-node-content-wrapper')]";
}
const std::string editor_in_place =
    "//div[contains(@class,'ant-drawer-open')]"
    "//div[contains(@class,'ant-drawer-content-wrapper')][not(contains(@class,'motion'))]";
const std::string name_field =
    "//div[contains(@class,'ant-drawer-open')]//input[@id=//div[contains(@class,"
    "'ant-drawer-open')]//label[normalize-space(.)='Name']/@for]";
// An entry of the open context menu once it has slid in.
std::string menu_entry(const std::string& text) {
    return "//div[contains(@class,'ant-dropdown')][not(contains(@class,'ant-dropdown-hidden'))]"
           "[not(contains(@class,'slide'))]//li[normalize-space(.)='" +
           text + "']";
}

class RealInput : public ::testing::Test {
protected:
    fs::path output_file() const { return home_.path() / "program-output"; }
    fs::path project_file() const { return home_.path() / "config" / "holvex" / "app" / "config" / "default.holvex"; }

    std::unique_ptr<WebDriverSession> start(std::string binary) {
        std::vector<std::string> env = {"DISPLAY=" + display_.name(),
                                        "WAYLAND_DISPLAY=",
                                        "GDK_BACKEND=x11",
                                        "NO_AT_BRIDGE=1",
                                        "HOLVEX_WEBDRIVER=1",
                                        "HOME=" + home_.path().string(),
                                        "XDG_CONFIG_HOME=" + (home_.path() / "config").string(),
                                        "XDG_DATA_HOME=" + (home_.path() / "data").string()};
        auto session = std::make_unique<WebDriverSession>(
            holvex::test::WebDriverOptions{std::move(binary), {}, std::move(env), output_file().string()});
        session->switch_to_page("/index.html");
        return session;
    }

    // Waits until the splash window is gone and the main window is on screen:
    // both are titled "Holvex".
    bool main_window_alone(WebDriverSession& session) {
        return eventually(
            [&] {
                if (session.handles().size() != 1) return false;
                try {
                    input_.window_origin("Holvex");
                    return true;
                } catch (const std::runtime_error&) {
                    return false;
                }
            },
            30s);
    }

    // Where on the screen a point of an element is: `fx` and `fy` are fractions of its width and height.
    ScreenPoint on_screen(WebDriverSession& session, const std::string& xpath, double fx = 0.5, double fy = 0.5) {
        const auto origin = input_.window_origin("Holvex");
        const auto box = session.rect(xpath);
        return {origin.x + static_cast<int>(box.x + box.width * fx),
                origin.y + static_cast<int>(box.y + box.height * fy)};
    }

    std::string stored_shape() const {
        const auto text = read_file(project_file());
        boost::system::error_code ec;
        const auto project = json::parse(text, ec);
        return ec ? "unreadable: " + text : shape(project.at("treeNodes").as_array());
    }

    holvex::test::InstanceSocketLock instance_;
    holvex::test::VirtualDisplay display_;
    holvex::test::WindowManager window_manager_{display_.name()};
    holvex::test::XInput input_{display_.name()};
    holvex::test::HolvexHome home_;
};

TEST_F(RealInput, HeaderDragMovesTheWindowAndDoubleClicksMaximiseAndRestoreIt) {
    auto session = start(HOLVEX_BINARY_DIR "/holvex-desktop-test-pages");
    ASSERT_EQ(session->call("window.__HOLVEX__.invoke('close_splash')"), (json::object{{"ok", nullptr}}));
    ASSERT_TRUE(main_window_alone(*session));
    const auto maximized = [&] {
        return session->call("window.__HOLVEX__.invoke('get_window')").at("ok").at("isMaximized").as_bool();
    };

    // A press on the header's free space, then a hand's move: the window follows.
    const auto before = input_.window_origin("Holvex");
    const auto grip = on_screen(*session, "//header", 0.3);
    input_.drag(grip, {grip.x + 120, grip.y + 80});
    const ScreenPoint moved{before.x + 120, before.y + 80};
    const auto at = [&](ScreenPoint place) {
        return eventually([&] {
            const auto now = input_.window_origin("Holvex");
            return now.x == place.x && now.y == place.y;
        });
    };
    EXPECT_TRUE(at(moved)) << "the window did not follow the drag";
    EXPECT_FALSE(maximized());

    input_.double_click(on_screen(*session, "//header", 0.3));
    EXPECT_TRUE(eventually(maximized)) << "a double click on the header does not maximise";
    save_screen(display_.name(), "real-input-header-maximised");
    input_.double_click(on_screen(*session, "//header", 0.3));
    EXPECT_TRUE(eventually([&] { return !maximized(); })) << "a second double click does not restore";
    EXPECT_TRUE(at(moved)) << "the restored window is not back in its place";

    // A double click on a control in the header is the control's.
    input_.double_click(on_screen(*session, "//header/button"));
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(maximized());
}

// The framework's save dialog, typed into as a person does: a name without
// an extension gets the chosen filter's.
TEST_F(RealInput, SaveDialogAppendsTheChosenFiltersExtension) {
    auto session = start(HOLVEX_BINARY_DIR "/holvex-desktop-test-pages");
    ASSERT_EQ(session->call("window.__HOLVEX__.invoke('close_splash')"), (json::object{{"ok", nullptr}}));
    ASSERT_TRUE(main_window_alone(*session));
    const auto save_as = [&](const std::string& name) {
        session->execute(
            "window.__saved = undefined; window.__HOLVEX__.dialog.save({title: 'New config', "
            "filters: [{name: 'holvex config', extensions: ['holvex']}]})"
            "  .then((path) => { window.__saved = path; });");
        ASSERT_TRUE(eventually([&] { return input_.focused_window_name() == "New config"; })) << "it has no focus";
        input_.type((home_.path() / name).string());
        // The name field's completion of the folder comes a moment after the typing.
        std::this_thread::sleep_for(700ms);
        input_.key("Return");
    };
    const auto saved = [&] {
        return session->execute("return window.__saved === undefined ? 'open' : window.__saved;");
    };

    save_as("work");
    EXPECT_TRUE(eventually([&] { return saved() != "open"; }));
    EXPECT_EQ(saved(), json::value((home_.path() / "work.holvex").string()));

    // The dialog asked about replacing "work" only: "work.holvex" is not replaced unasked.
    std::ofstream(home_.path() / "work.holvex") << "kept";
    save_as("work");
    ASSERT_TRUE(eventually([&] {
        const auto focused = input_.focused_window_name();
        return focused != "New config" && focused != "Holvex";
    })) << "no question about replacing the file";
    save_screen(display_.name(), "real-input-save-dialog-replace-question");
    input_.key("alt+n");
    EXPECT_TRUE(eventually([&] { return saved() != "open"; }));
    EXPECT_EQ(saved(), json::value(nullptr));
    EXPECT_EQ(read_file(home_.path() / "work.holvex"), "kept");
}

// A project with two categories and a forward at the top level, edited by
// dragging in the real front end.
class RealInputTree : public RealInput {
protected:
    void SetUp() override {
        fs::create_directories(project_file().parent_path());
        std::ofstream(project_file()) << R"({"connections": [], "expandedTreeNodes": [], "treeNodes": [
            {"type": "category", "id": "alpha", "name": "Alpha", "children": []},
            {"type": "category", "id": "beta", "name": "Beta", "children": []},
            {"type": "forward", "forwardType": "ssh", "id": "one", "name": "one", "connectionId": "gone",
             "forwards": []}]})";
        session_ = start(HOLVEX_BINARY_DIR "/holvex-desktop");
        // The first start of the engine on a busy machine takes a while.
        ASSERT_TRUE(session_->shows(button("Edit & Reorder"), 60s));
        ASSERT_TRUE(main_window_alone(*session_));
        input_.click(on_screen(*session_, button("Edit & Reorder")));
        ASSERT_TRUE(session_->shows(button("Done")));
    }

    // To drop onto an entry the pointer ends a little to the right of where
    // the drag began (the tree reads a move to the left as a drop beside the
    // target); to drop into the gap above it, at its top edge.
    void drag_onto(const std::string& from, const std::string& to) {
        const auto start = on_screen(*session_, tree_entry(from), 0.0, 0.5);
        const auto end = on_screen(*session_, tree_entry(to), 0.0, 0.5);
        input_.drag({start.x + 5, start.y}, {start.x + 45, end.y});
    }
    void drag_above(const std::string& from, const std::string& to) {
        const auto start = on_screen(*session_, tree_entry(from), 0.0, 0.5);
        const auto end = on_screen(*session_, tree_entry(to), 0.0, 0.0);
        input_.drag({start.x + 5, start.y}, {start.x + 6, end.y + 2});
    }

    std::unique_ptr<WebDriverSession> session_;
};

TEST_F(RealInputTree, AForwardDraggedOntoACategoryLandsInItAndOneDraggedIntoAGapMovesThere) {
    drag_onto("one", "Alpha");
    EXPECT_TRUE(eventually([&] { return stored_shape() == "Alpha(one) Beta()"; })) << stored_shape();
    save_screen(display_.name(), "real-input-tree-dropped-into-category");

    drag_above("Beta", "Alpha");
    EXPECT_TRUE(eventually([&] { return stored_shape() == "Beta() Alpha(one)"; })) << stored_shape();
    save_screen(display_.name(), "real-input-tree-moved-into-gap");
}

TEST_F(RealInputTree, AFileDraggedFromAnotherProgramChangesNothing) {
    const auto before = read_file(project_file());
    // What reaches the page of a drag, and where the page is.
    session_->execute(
        "window.__seen = [];"
        "for (const type of ['dragenter', 'dragover', 'drop'])"
        "  document.addEventListener(type, (e) => window.__seen.push(e.type), true);");
    const auto dropped = home_.path() / "dropped.holvex";
    std::ofstream(dropped) << "{}";
    holvex::test::Subprocess source({"/usr/bin/python3", HOLVEX_SOURCE_DIR "/tests/support/drag_source.py",
                                     "Drag source", "file://" + dropped.string()},
                                    {.extra_env = {"DISPLAY=" + display_.name(), "NO_AT_BRIDGE=1"},
                                     .capture_stdout = true,
                                     .merge_stderr = false,
                                     .capture_stderr = false,
                                     .stderr_path = (home_.path() / "drag-source-errors").string()});
    ASSERT_EQ(source.read_line(20s), "ready");

    const auto origin = input_.window_origin("Drag source");
    input_.drag({origin.x + 100, origin.y + 60}, on_screen(*session_, tree_entry("Alpha")));
    EXPECT_EQ(source.read_line(10s), "drag-end");
    save_screen(display_.name(), "real-input-outside-file-dropped");

    EXPECT_EQ(session_->execute("return window.__seen;"), json::array()) << "the page saw the outside drag";
    EXPECT_EQ(session_->execute("return location.pathname;"), "/index.html");
    EXPECT_EQ(read_file(project_file()), before);
    // The page's own drags still work after it.
    drag_onto("one", "Beta");
    EXPECT_TRUE(eventually([&] { return stored_shape() == "Alpha() Beta(one)"; })) << stored_shape();
}

TEST_F(RealInput, PasteFromTheContextMenuPutsTheClipboardsTextIntoTheFocusedField) {
    const auto clip = home_.path() / "clip";
    std::ofstream(clip) << "from the clipboard";
    // xclip serves the clipboard until it ends with the object.
    holvex::test::Subprocess owner({"xclip", "-quiet", "-selection", "clipboard", "-i", clip.string()},
                                   {.extra_env = {"DISPLAY=" + display_.name()},
                                    .capture_stdout = false,
                                    .merge_stderr = false,
                                    .capture_stderr = false,
                                    .stderr_path = "/dev/null"});

    auto session = start(HOLVEX_BINARY_DIR "/holvex-desktop");
    ASSERT_TRUE(session->shows(button("New Connection"), 60s));
    ASSERT_TRUE(main_window_alone(*session));
    input_.click(on_screen(*session, button("New Connection")));
    ASSERT_TRUE(session->shows(editor_in_place));
    input_.click(on_screen(*session, name_field));
    input_.type("my host ");
    // Right of the text: the cursor stays at its end.
    input_.click(on_screen(*session, name_field, 0.9), 3);
    ASSERT_TRUE(session->shows(menu_entry("Paste")));
    save_screen(display_.name(), "real-input-context-menu-paste");
    input_.click(on_screen(*session, menu_entry("Paste")));
    EXPECT_TRUE(eventually([&] {
        return session->execute("return document.activeElement.value;") == "my host from the clipboard";
    })) << json::serialize(session->execute("return document.activeElement.value;"));
    save_screen(display_.name(), "real-input-pasted");
}

}  // namespace
}  // namespace real_input
