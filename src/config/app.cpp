/*
 * Loads, creates and saves the settings file and keeps its list of known projects. Decoding starts
 * from the defaults and overwrites only the keys that are present. KnownProjects drops any entry
 * whose path matches an earlier one under same_path. AppConfig pairs the file's path with a
 * read-write lock over the contents, and saving writes pretty JSON through the common JSON file
 * helpers.
 */
#include "config/app.hpp"

#include "config/json_file.hpp"
#include "config/project.hpp"
#include "core/json/pretty.hpp"
#include "util.hpp"

namespace holvex_desktop::config::app {

namespace {

namespace fs = std::filesystem;
namespace json = holvex::core::json;
using holvex::core::awaitable;
using holvex::core::Error;
using holvex::core::fail;
using holvex::core::Result;
using holvex::core::Status;

constexpr std::string_view log_target = "holvex_desktop::config::app";

// Splits on '/', dropping empty components and every "." except a leading one; a leading '/'
// becomes its own component. Example: "/a//./b/" gives ["/", "a", "b"], and "./a" gives [".",
// "a"].
std::vector<std::string_view> components(const std::string& path) {
    std::vector<std::string_view> out;
    const std::string_view s(path);
    if (s.starts_with('/')) out.push_back("/");
    std::size_t start = 0;
    // Looping while start <= size visits the last segment, even an empty one, once; that pass
    // moves start past the end.
    while (start <= s.size()) {
        auto end = s.find('/', start);
        if (end == std::string_view::npos) end = s.size();
        const auto part = s.substr(start, end - start);
        const bool leading = out.empty();
        if (!part.empty() && (part != "." || leading)) out.push_back(part);
        start = end + 1;
    }
    return out;
}

// The function-local static builds the form once, on first use, with thread-safe initialisation.
const json::RecordForm<KnownProject>& known_project_form() {
    static const json::RecordForm<KnownProject> form{"struct KnownProject",
                                                     {
                                                         json::field("name", &KnownProject::name),
                                                         json::field("path", &KnownProject::path),
                                                     }};
    return form;
}

// Every key is defaulted, so a missing key keeps the value that json_decode preset from
// defaults().
const json::RecordForm<AppConfigInner>& app_config_form() {
    static const json::RecordForm<AppConfigInner> form{
        "struct AppConfigInner",
        {
            json::defaulted("activeProject", &AppConfigInner::active_project),
            json::defaulted("knownProjects", &AppConfigInner::known_projects),
            json::defaulted("settings", &AppConfigInner::settings),
        }};
    return form;
}

const JsonFileForm<AppConfigInner>& app_file_form() {
    static const JsonFileForm<AppConfigInner> form{
        log_target, "could not read config file", "", "could not replace the unparsable config file, left it unchanged",
        [](std::string_view text) { return json::decode_text<AppConfigInner>(text); }};
    return form;
}

}  // namespace

// Only the text of the components is compared: ".." is not resolved, links are not followed and
// case matters, so "a/../b" and "b" differ.
bool same_path(const fs::path& a, const fs::path& b) {
    return components(a.native()) == components(b.native());
}

KnownProjects::KnownProjects(std::initializer_list<KnownProject> entries) {
    for (const auto& e : entries) insert(e);
}

// Linear scan through contains; when an entry with the same path exists, false is returned and the
// argument is discarded.
bool KnownProjects::insert(KnownProject project) {
    if (contains(project.path)) return false;
    entries_.push_back(std::move(project));
    return true;
}

// Removes every matching entry, though insert lets at most one exist.
void KnownProjects::remove(const fs::path& path) {
    std::erase_if(entries_, [&](const KnownProject& p) { return same_path(p.path, path); });
}

bool KnownProjects::contains(const fs::path& path) const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const KnownProject& p) { return same_path(p.path, path); });
}

KnownProjects default_known_projects() {
    return {{"default", project::default_project_path()}};
}

AppConfigInner AppConfigInner::defaults() {
    return {project::default_project_path(), default_known_projects(), client::AppSettings{}};
}

json::DecodeStatus json_decode(json::Decoder& d, KnownProject& out) {
    return json::read_record(d, out, known_project_form());
}

// Reads a plain array first and then reinserts, so duplicate paths in the file collapse onto the
// first occurrence; a failed read leaves out unchanged.
json::DecodeStatus json_decode(json::Decoder& d, KnownProjects& out) {
    std::vector<KnownProject> entries;
    HOLVEX_TRY_VOID(json::json_decode(d, entries));
    out = {};
    for (auto& e : entries) out.insert(std::move(e));
    return {};
}

json::DecodeStatus json_decode(json::Decoder& d, AppConfigInner& out) {
    // Presetting the defaults makes every absent key fall back: an empty object yields the default
    // project, its one known entry and the default settings.
    out = AppConfigInner::defaults();
    return json::read_record(d, out, app_config_form());
}

boost::json::value json_encode(const KnownProject& v, json::WriteContext& ctx) {
    return json::write_record(v, ctx, known_project_form());
}

boost::json::value json_encode(const KnownProjects& v, json::WriteContext& ctx) {
    return json_encode(v.entries(), ctx);
}

boost::json::value json_encode(const AppConfigInner& v, json::WriteContext& ctx) {
    return json::write_record(v, ctx, app_config_form());
}

// An encoding failure is returned as an error; success yields the pretty-printed text.
Result<std::string> serialize_app_config(const AppConfigInner& inner) {
    HOLVEX_TRY(auto value, json::try_encode_value(inner));
    return json::pretty(value);
}

awaitable<Result<std::shared_ptr<AppConfig>>> create_default_app_config() {
    const auto path = util::config_file_path();
    // The folder must exist before the file can be written into it.
    auto create_folder = util::create_parent_dir(path, true);
    HOLVEX_CO_TRY_VOID(co_await std::move(create_folder));
    auto inner = AppConfigInner::defaults();
    auto text = serialize_app_config(inner);
    if (!text) co_return fail(std::move(text).error().context("could not serialize config"));
    auto write = write_json_file(path, std::move(*text), "could not create config file");
    HOLVEX_CO_TRY_VOID(co_await std::move(write));
    // The contents in memory are the same defaults just written, so the file and memory agree from
    // the start.
    co_return std::make_shared<AppConfig>(path, std::move(inner));
}

awaitable<Result<std::shared_ptr<AppConfig>>> load_app_config() {
    const auto path = util::config_file_path();
    auto create_folder = util::create_parent_dir(path, true);
    HOLVEX_CO_TRY_VOID(co_await std::move(create_folder));
    auto read = read_json_file(path, app_file_form());
    HOLVEX_CO_TRY(auto file, co_await std::move(read));
    // Empty contents mean there is no usable file, so a new default file is written and returned.
    if (file.contents) co_return std::make_shared<AppConfig>(path, std::move(*file.contents));
    co_return co_await create_default_app_config();
}

// Serializes while the caller holds the lock, so the written text matches what is in memory.
awaitable<Status> save_app_config(fs::path path, const AppConfigInner& inner) {
    auto text = serialize_app_config(inner);
    if (!text) co_return fail(std::move(text).error().context("could not serialize config"));
    auto write = write_json_file(std::move(path), std::move(*text), "could not write config file");
    co_return co_await std::move(write);
}

}  // namespace holvex_desktop::config::app
