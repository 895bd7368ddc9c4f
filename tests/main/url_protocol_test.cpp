// What the URL-protocol registration writes: the desktop entry and the
// default handler in mimeapps.list.

#include "main/url_protocol.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "core/runtime.hpp"
#include "shell/icon.hpp"
#include "support/run_async.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

using namespace holvex_desktop::main;

// Exec runs the quoted executable with the link subcommand and %u, the field code for the URL.
TEST(UrlProtocol, TheExecLineQuotesTheExecutablePath) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"/usr/bin/holvex-desktop", R"("/usr/bin/holvex-desktop")"},
        {"/opt/Program Files/holvex desktop", R"("/opt/Program Files/holvex desktop")"},
        // Reserved inside quotes: escaped, then the backslashes once more as a string value.
        {R"(/a"b/c$d/e`f)", R"("/a\\"b/c\\$d/e\\`f")"},
        {R"(/back\slash)", R"("/back\\\\slash")"},
        {"/100%/x", R"("/100%%/x")"},
    };
    for (const auto& [exe, exec] : cases) {
        // The second argument gives the scheme in MimeType and the fourth gives Icon;
        // NoDisplay=true keeps the entry out of menus.
        EXPECT_EQ(desktop_entry("Holvex", "holvex", exe, "dev.holvex.app"),
                  std::string("[Desktop Entry]\nType=Application\nName=Holvex\nIcon=dev.holvex.app\nExec=") + exec +
                      " link %u\nMimeType=x-scheme-handler/holvex;\nNoDisplay=true\n")
            << exe;
    }
}

TEST(UrlProtocol, TheDefaultHandlerKeepsEveryOtherLine) {
    const std::string ours = "x-scheme-handler/holvex=dev.holvex.app.desktop\n";
    // Our line goes first in [Default Applications], and the section is added after a blank line
    // when it is missing. Only that section's exact key is replaced, even with spaces around =.
    // holvexx, comments and other sections stay as they are, and input without a final newline
    // gets one first.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "[Default Applications]\n" + ours},
        {"[Added Associations]\ntext/plain=a.desktop;\n",
         "[Added Associations]\ntext/plain=a.desktop;\n\n[Default Applications]\n" + ours},
        {"[Default Applications]\ntext/html=b.desktop\n", "[Default Applications]\n" + ours + "text/html=b.desktop\n"},
        {"[Default Applications]\nx-scheme-handler/holvex = old.desktop\n# note\n[Other]\nx-scheme-handler/holvex=z\n",
         "[Default Applications]\n" + ours + "# note\n[Other]\nx-scheme-handler/holvex=z\n"},
        {"[Default Applications]\nx-scheme-handler/holvexx=y\n",
         "[Default Applications]\n" + ours + "x-scheme-handler/holvexx=y\n"},
        {"no line end", "no line end\n\n[Default Applications]\n" + ours},
    };
    for (const auto& [before, after] : cases)
        EXPECT_EQ(with_default_handler(before, "holvex", "dev.holvex.app.desktop"), after) << before;
}

// The registration in fresh data and configuration folders: the entry names
// the icon, and the icon is there in every size, the program's own pixels.
TEST(UrlProtocol, TheEntryNamesTheIconItInstalls) {
    const holvex::test::TempDir home("holvex-url-protocol");
    // The XDG variables send every file of the registration into the temporary home for this
    // test's scope.
    const holvex::test::ScopedEnv data("XDG_DATA_HOME", (home.path() / "data").string());
    const holvex::test::ScopedEnv config("XDG_CONFIG_HOME", (home.path() / "config").string());
    holvex::core::Runtime runtime{1, 1};
    auto registered = holvex::test::run_for(runtime, register_url_protocol("dev.holvex.app", "holvex"));
    // Empty on a timeout; otherwise it holds the registration's result, whose error is shown on
    // failure.
    ASSERT_TRUE(registered && *registered) << (registered ? registered->error().debug() : "timed out");

    std::ifstream entry(home.path() / "data/applications/dev.holvex.app.desktop");
    const std::string text(std::istreambuf_iterator<char>(entry), {});
    EXPECT_NE(text.find("\nIcon=dev.holvex.app\n"), std::string::npos) << text;
    for (const int size : icon_sizes) {
        SCOPED_TRACE(size);
        const auto file = home.path() / "data/icons/hicolor" / (std::to_string(size) + "x" + std::to_string(size)) /
                          "apps/dev.holvex.app.png";
        EXPECT_EQ(icon_path(home.path() / "data", "dev.holvex.app", size), file);
        GError* error = nullptr;
        GdkPixbuf* image = gdk_pixbuf_new_from_file(file.c_str(), &error);
        ASSERT_NE(image, nullptr) << error->message;
        EXPECT_EQ(gdk_pixbuf_get_width(image), size);
        EXPECT_EQ(gdk_pixbuf_get_height(image), size);
        ASSERT_TRUE(gdk_pixbuf_get_has_alpha(image));
        // A rowstride of exactly size*4 means no row padding, so the buffer can be compared as one
        // run of size*size*4 bytes.
        ASSERT_EQ(gdk_pixbuf_get_rowstride(image), size * 4);
        const guint8* pixels = gdk_pixbuf_read_pixels(image);
        const auto length = static_cast<std::size_t>(size) * size * 4;
        EXPECT_EQ(std::vector<std::uint8_t>(pixels, pixels + length), holvex::shell::icon_pixels(size));
        g_object_unref(image);
    }
}
