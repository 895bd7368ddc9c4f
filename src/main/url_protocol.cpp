/*
 * Registers the app as the desktop handler of a URL scheme by writing files under the user's data
 * and config folders. It writes hicolor icon PNGs and a hidden desktop entry whose Exec line runs
 * this executable with `link %u`. It also writes a mimeapps.list naming that entry as the scheme's
 * default handler. register_url_protocol runs the blocking register_now on a worker.
 * desktop_entry, icon_path and with_default_handler build the paths and texts it writes.
 */
#include "main/url_protocol.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/known_folders.hpp"
#include "shell/icon.hpp"
#include "util.hpp"

namespace holvex_desktop::main {

namespace core = holvex::core;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view default_section = "[Default Applications]";

// One argument of an Exec line: quoted, with the characters the quoting
// rule reserves escaped, then escaped again as a desktop-entry string.
std::string exec_argument(std::string_view argument) {
    // Two passes are made. Example: a"b becomes "a\"b" after the quoting pass and "a\\"b" after
    // the string pass, since each backslash is doubled.
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (char c : quoted) {
        switch (c) {
            case '\\': value += "\\\\"; break;
            case '\n': value += "\\n"; break;
            case '\t': value += "\\t"; break;
            case '\r': value += "\\r"; break;
            // A lone % would start a field code such as the %u the Exec line relies on.
            case '%': value += "%%"; break;
            default: value += c;
        }
    }
    return value;
}

// getline drops each newline, a last line without one still counts, and an empty text gives no
// lines.
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    std::istringstream in{std::string(text)};
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string_view trimmed(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    // Example: "  key = x \r" trims to "key = x"; an all-blank line gives an empty view.
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

bool is_key_line(std::string_view line, std::string_view key) {
    const auto equals = line.find('=');
    // Only the text before the first '=' is compared. So " x-scheme-handler/holvex =old" matches
    // the key x-scheme-handler/holvex, while a line holding that key only after '=' does not.
    return equals != std::string_view::npos && trimmed(line.substr(0, equals)) == key;
}

core::Result<fs::path> executable_path() {
    std::error_code ec;
    // On Linux this link names the running binary.
    auto path = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return core::fail(core::Error("could not find the executable's path").caused_by(ec.message()));
    return path;
}

core::Result<std::string> read_if_present(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // A missing file reads as empty text, so with_default_handler then builds the whole file.
        if (errno == ENOENT) return std::string();
        return core::fail(core::Error("could not read " + util::quoted(path)).caused_by(std::strerror(errno)));
    }
    std::ostringstream text;
    text << in.rdbuf();
    return std::move(text).str();
}

core::Status write_file(const fs::path& path, std::string_view text) {
    std::error_code ec;
    // Parent folders are created first, since the icons and applications folders may not exist
    // yet.
    fs::create_directories(path.parent_path(), ec);
    if (ec)
        return core::fail(core::Error("could not create " + util::quoted(path.parent_path())).caused_by(ec.message()));
    auto written = util::replace_file(path, text);
    if (!written) return core::fail(std::move(written).error().context("could not write " + util::quoted(path)));
    return {};
}

core::Status install_icon(const fs::path& data_home, const std::string& app_id) {
    for (const int size : icon_sizes) {
        HOLVEX_TRY(auto png, holvex::shell::icon_png(size));
        HOLVEX_TRY_VOID(write_file(icon_path(data_home, app_id, size), png));
    }
    return {};
}

// Files are written in order: the icons, then the entry that names the icon by app_id, then
// mimeapps.list, which names the entry. A failure stops before any later file is written.
core::Status register_now(const std::string& app_id, const std::string& scheme) {
    HOLVEX_TRY(auto exe, executable_path());
    HOLVEX_TRY(auto data_home, holvex::platform::local_base());
    HOLVEX_TRY(auto config_home, holvex::platform::roaming_base());
    HOLVEX_TRY_VOID(install_icon(data_home, app_id));
    const auto desktop_file = app_id + ".desktop";
    HOLVEX_TRY_VOID(
        write_file(data_home / "applications" / desktop_file, desktop_entry("Holvex", scheme, exe, app_id)));
    const auto mimeapps = config_home / "mimeapps.list";
    HOLVEX_TRY(auto current, read_if_present(mimeapps));
    return write_file(mimeapps, with_default_handler(current, scheme, desktop_file));
}

}  // namespace

std::string desktop_entry(std::string_view name, std::string_view scheme, const fs::path& exe, std::string_view icon) {
    // NoDisplay: the entry only handles links; started alone, `link` has no URL.
    return "[Desktop Entry]\nType=Application\nName=" + std::string(name) + "\nIcon=" + std::string(icon) +
           "\nExec=" + exec_argument(exe.native()) + " link %u\nMimeType=x-scheme-handler/" + std::string(scheme) +
           ";\nNoDisplay=true\n";
}

fs::path icon_path(const fs::path& data_home, std::string_view icon, int size) {
    return data_home / "icons" / "hicolor" / fmt::format("{0}x{0}", size) / "apps" / (std::string(icon) + ".png");
}

// The last "[Default Applications]" header is the section, and it ends at the next line starting
// with '['. Example for scheme holvex and dev.holvex.app.desktop: a file without the section gains
// a blank line (unless its last line is already blank), the header, and
// x-scheme-handler/holvex=dev.holvex.app.desktop. An existing key line in the section is replaced
// in place; otherwise the entry goes right after the header.
std::string with_default_handler(std::string_view mimeapps, std::string_view scheme, std::string_view desktop_file) {
    const auto key = "x-scheme-handler/" + std::string(scheme);
    const auto entry = key + "=" + std::string(desktop_file);
    auto lines = lines_of(mimeapps);
    auto section = lines.end();
    for (auto it = lines.begin(); it != lines.end(); ++it)
        if (trimmed(*it) == default_section) section = it;
    if (section == lines.end()) {
        if (!lines.empty() && !trimmed(lines.back()).empty()) lines.emplace_back();
        lines.emplace_back(default_section);
        lines.push_back(entry);
    } else {
        auto end =
            std::find_if(section + 1, lines.end(), [](const std::string& l) { return trimmed(l).starts_with('['); });
        auto existing = std::find_if(section + 1, end, [&](const std::string& l) { return is_key_line(l, key); });
        if (existing != end)
            *existing = entry;
        else
            lines.insert(section + 1, entry);
    }
    std::string out;
    // Every line, the last included, ends with a newline.
    for (const auto& line : lines) out += line + "\n";
    return out;
}

holvex::core::awaitable<core::Status> register_url_protocol(std::string_view app_id, std::string_view scheme) {
    // The views are copied into owned strings because the blocking job runs after this frame has
    // suspended.
    auto registering = core::spawn_blocking(
        [app_id = std::string(app_id), scheme = std::string(scheme)] { return register_now(app_id, scheme); });
    co_return co_await std::move(registering);
}

}  // namespace holvex_desktop::main
