#include "config/project.hpp"

#include "config/secrets.hpp"
#include "core/json/pretty.hpp"
#include "core/log.hpp"
#include "util.hpp"

#include <sys/stat.h>

namespace holvex_desktop::config::project {

namespace {

namespace fs = std::filesystem;
namespace json = holvex::core::json;
using holvex::core::awaitable;
using holvex::core::fail;
using holvex::core::Result;
using holvex::core::Status;

constexpr std::string_view log_target = "holvex_desktop::config::project";

awaitable<bool> file_exists(fs::path path) {
    auto check = holvex::core::spawn_blocking([path] {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0;
    });
    auto exists = co_await std::move(check);
    co_return exists && *exists;
}

awaitable<Status> write_project(fs::path path, std::string text) {
    auto write = holvex::core::spawn_blocking([path, text] { return util::replace_file(path, text); });
    co_return co_await std::move(write);
}

}  // namespace

json::DecodeStatus json_decode(json::Decoder& d, ProjectConfigInner& out) {
    static const json::Field<ProjectConfigInner> fields[] = {
        json::defaulted("treeNodes", &ProjectConfigInner::tree_nodes),
        json::defaulted("expandedTreeNodes", &ProjectConfigInner::expanded_tree_nodes),
        json::defaulted("connections", &ProjectConfigInner::connections),
    };
    return json::read_record<ProjectConfigInner>(d, out, "struct ProjectConfigInner", fields);
}

boost::json::value json_encode(const ProjectConfigInner& v, json::WriteContext& ctx) {
    boost::json::object out;
    out.emplace("treeNodes", json_encode(v.tree_nodes, ctx));
    out.emplace("expandedTreeNodes", json_encode(v.expanded_tree_nodes, ctx));
    out.emplace("connections", json_encode(v.connections, ctx));
    return out;
}

fs::path default_project_path() { return util::project_dirs().config_dir / "default.holvex"; }

std::optional<std::string> project_name(const fs::path& path) {
    // The last component, with trailing separators and "." components ignored.
    std::string_view s(path.native());
    for (;;) {
        while (s.size() > 1 && s.ends_with('/')) s.remove_suffix(1);
        if (s.ends_with("/.")) s.remove_suffix(2);
        else break;
    }
    const auto slash = s.rfind('/');
    std::string_view name = slash == std::string_view::npos ? s : s.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    const auto dot = name.rfind('.');
    const auto stem = dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
    if (!json::is_utf8(stem)) return std::nullopt;
    return std::string(stem);
}

Result<std::string> serialize_project(const ProjectConfigInner& inner) {
    const UserSecrets secrets(util::protection_key_path());
    HOLVEX_TRY(auto value, json::encode_sealed(inner, secrets));
    return json::pretty(value);
}

Result<ProjectConfigInner> parse_project(std::string_view text) {
    const UserSecrets secrets(util::protection_key_path());
    return json::decode_text<ProjectConfigInner>(text, &secrets);
}

awaitable<Result<std::shared_ptr<ActiveProject>>> create_default_project(fs::path path) {
    ProjectConfigInner inner;
    // Sealing passwords may read or make the key file: blocking work.
    auto serialize = holvex::core::spawn_blocking([&inner] { return serialize_project(inner); });
    auto text = co_await std::move(serialize);
    if (!text) co_return fail(std::move(text).error().context("could not serialize config"));
    auto write = write_project(path, std::move(*text));
    auto written = co_await std::move(write);
    if (!written) co_return fail(std::move(written).error().context("could not create config file"));
    co_return std::make_shared<ActiveProject>(std::move(path), std::move(inner));
}

awaitable<Result<std::shared_ptr<ActiveProject>>> load_project(fs::path path, bool create) {
    auto check = file_exists(path);
    if (!co_await std::move(check)) {
        if (!create) co_return fail("project config does not exist");
        auto created = create_default_project(std::move(path));
        co_return co_await std::move(created);
    }
    auto read = holvex::core::spawn_blocking([path] { return util::read_text_file(path); });
    auto text = co_await std::move(read);
    if (!text) co_return fail(std::move(text).error().context("could not read project config file"));
    auto parse = holvex::core::spawn_blocking([t = std::move(*text)] { return parse_project(t); });
    auto inner = co_await std::move(parse);
    if (inner) co_return std::make_shared<ActiveProject>(std::move(path), std::move(*inner));
    auto error = std::move(inner).error().context("could not parse project config file");
    holvex::core::log::error(std::string(log_target),
                             "could not deserialize config, trying to backup and create new config",
                             {{"err", error.debug()}});
    auto backup = util::backup_file(path);
    if (auto backed_up = co_await std::move(backup); !backed_up)
        co_return fail(
            std::move(backed_up).error().context("could not replace the unparsable project config file, left it unchanged"));
    auto created = create_default_project(std::move(path));
    co_return co_await std::move(created);
}

awaitable<Status> save_active_project(std::shared_ptr<ActiveProject> project) {
    auto contents = co_await project->inner.read();
    const ProjectConfigInner* inner = &*contents;
    auto serialize = holvex::core::spawn_blocking([inner] { return serialize_project(*inner); });
    auto text = co_await std::move(serialize);
    if (!text) co_return fail(std::move(text).error().context("could not serialize config"));
    auto write = write_project(project->path, std::move(*text));
    auto written = co_await std::move(write);
    if (!written) co_return fail(std::move(written).error().context("could not write config file"));
    co_return Status{};
}

}  // namespace holvex_desktop::config::project
