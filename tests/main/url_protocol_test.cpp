// What the URL-protocol registration writes: the desktop entry and the
// default handler in mimeapps.list.

#include <gtest/gtest.h>

#include "main/url_protocol.hpp"

using namespace holvex_desktop::main;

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
        EXPECT_EQ(desktop_entry("Holvex", "holvex", exe),
                  std::string("[Desktop Entry]\nType=Application\nName=Holvex\nExec=") + exec +
                      " link %u\nMimeType=x-scheme-handler/holvex;\nNoDisplay=true\n")
            << exe;
    }
}

TEST(UrlProtocol, TheDefaultHandlerKeepsEveryOtherLine) {
    const std::string ours = "x-scheme-handler/holvex=dev.holvex.app.desktop\n";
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
