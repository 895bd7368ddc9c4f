#include "config/app.hpp"

#include "config/project.hpp"
#include "core/json/pretty.hpp"
#include "core/log.hpp"
#include "util.hpp"

#include <sys/stat.h>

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

std::vector<std::string_view> components(const std::string& path) {
    std::vector<std::string_view> out;
    const std::string_view s(path);
    if (s.starts_with('/')) out.push_back("/");
    std::size_t start = 0;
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

awaitable<bool> file_exists(fs::path path) {
    auto check = holvex::core::spawn_blocking([path] {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0;
    });
    auto exists = co_await std::move(check);
    co_return exists && *exists;
}

}  // namespace

bool same_path(const fs::path& a, const fs::path& b) { return components(a.native()) == components(b.native()); }

KnownProjects::KnownProjects(std::initializer_list<KnownProject> entries) {
    for (const auto& e : entries) insert(e);
}

bool KnownProjects::insert(KnownProject project) {
    if (contains(project.path)) return false;
    entries_.push_back(std::move(project));
    return true;
}

void KnownProjects::remove(const fs::path& path) {
    std::erase_if(entries_, [&](const KnownProject& p) { return same_path(p.path, path); });
}

bool KnownProjects::contains(const fs::path& path) const {
    return std::any_of(entries_.begin(), entries_.end(), [&](const KnownProject& p) { return same_path(p.path, path); });
}

KnownProjects default_known_projects() { return {{"default", project::default_project_path()}}; }

AppConfigInner AppConfigInner::defaults() {
    return {project::default_project_path(), default_known_projects(), client::AppSettings{}};
}

json::DecodeStatus json_decode(json::Decoder& d, KnownProject& out) {
    static const json::Field<KnownProject> fields[] = {
        json::field("name", &KnownProject::name),
        json::field("path", &KnownProject::path),
    };
    return json::read_record<KnownProject>(d, out, "struct KnownProject", fields);
}

json::DecodeStatus json_decode(json::Decoder& d, KnownProjects& out) {
    std::vector<KnownProject> entries;
    HOLVEX_TRY_VOID(json::json_decode(d, entries));
    out = {};
    for (auto& e : entries) out.insert(std::move(e));
    return {};
}

json::DecodeStatus json_decode(json::Decoder& d, AppConfigInner& out) {
    static const json::Field<AppConfigInner> fields[] = {
        json::defaulted("activeProject", &AppConfigInner::active_project),
        json::defaulted("knownProjects", &AppConfigInner::known_projects),
        json::defaulted("settings", &AppConfigInner::settings),
    };
    out = AppConfigInner::defaults();
    return json::read_record<AppConfigInner>(d, out, "struct AppConfigInner", fields);
}

boost::json::value json_encode(const KnownProject& v, json::WriteContext& ctx) {
    boost::json::object out;
    out.emplace("name", json_encode(v.name, ctx));
    out.emplace("path", json_encode(v.path, ctx));
    return out;
}

boost::json::value json_encode(const KnownProjects& v, json::WriteContext& ctx) {
    return json_encode(v.entries(), ctx);
}

boost::json::value json_encode(const AppConfigInner& v, json::WriteContext& ctx) {
    boost::json::object out;
    out.emplace("activeProject", json_encode(v.active_project, ctx));
    out.emplace("knownProjects", json_encode(v.known_projects, ctx));
    out.emplace("settings", json_encode(v.settings, ctx));
    return out;
}

Result<std::string> serialize_app_config(const AppConfigInner& inner) {
    HOLVEX_TRY(auto value, json::try_encode_value(inner));
    return json::pretty(value);
}

awaitable<Result<std::shared_ptr<AppConfig>>> create_default_app_config() {
    const auto path = util::config_file_path();
    auto create_folder = util::create_parent_dir(path, true);
    HOLVEX_CO_TRY_VOID(co_await std::move(create_folder));
    auto inner = AppConfigInner::defaults();
    auto text = serialize_app_config(inner);
    if (!text) co_return fail(std::move(text).error().context("could not serialize config"));
    auto write = holvex::core::spawn_blocking([path, t = std::move(*text)] { return util::replace_file(path, t); });
    auto written = co_await std::move(write);
    if (!written) co_return fail(std::move(written).error().context("could not create config file"));
    co_return std::make_shared<AppConfig>(path, std::move(inner));
}

awaitable<Result<std::shared_ptr<AppConfig>>> load_app_config() {
    const auto path = util::config_file_path();
    auto create_folder = util::create_parent_dir(path, true);
    HOLVEX_CO_TRY_VOID(co_await std::move(create_folder));
    auto check = file_exists(path);
    if (!co_await std::move(check)) co_return co_await create_default_app_config();
    auto read = holvex::core::spawn_blocking([path] { return util::read_text_file(path); });
    auto text = co_await std::move(read);
    if (!text) co_return fail(std::move(text).error().context("could not read config file"));
    auto inner = json::decode_text<AppConfigInner>(*text);
    if (inner) co_return std::make_shared<AppConfig>(path, std::move(*inner));
    holvex::core::log::error(std::string(log_target),
                             "could not deserialize config, trying to backup and create new config",
                             {{"err", inner.error().debug()}});
    auto backup = util::backup_file(path);
    if (auto backed_up = co_await std::move(backup); !backed_up)
        co_return fail(std::move(backed_up).error().context("could not replace the unparsable config file, left it unchanged"));
    co_return co_await create_default_app_config();
}

awaitable<Status> save_app_config(fs::path path, const AppConfigInner& inner) {
    auto text = serialize_app_config(inner);
    if (!text) co_return fail(std::move(text).error().context("could not serialize config"));
    auto write = holvex::core::spawn_blocking([path, t = std::move(*text)] { return util::replace_file(path, t); });
    auto written = co_await std::move(write);
    if (!written) co_return fail(std::move(written).error().context("could not write config file"));
    co_return Status{};
}

}  // namespace holvex_desktop::config::app
