/*
 * Reads, writes and names project files. One record form serves both decoding and encoding, and
 * the file form hands parse_project to read_json_file, which does the reading, the backup and the
 * failure contexts. load_project falls back to create_default_project when the file is missing and
 * creation is asked for, or when an unparsable file was backed up. Serializing and parsing each
 * build a UserSecrets on the protection key path and run on the blocking pool. save_active_project
 * keeps the project's read lock until its file is written.
 */
#include "config/project.hpp"

#include "config/json_file.hpp"
#include "config/secrets.hpp"
#include "core/json/pretty.hpp"
#include "util.hpp"

namespace holvex_desktop::config::project {

namespace {

namespace fs = std::filesystem;
namespace json = holvex::core::json;
using holvex::core::awaitable;
using holvex::core::fail;
using holvex::core::Result;
using holvex::core::Status;

constexpr std::string_view log_target = "holvex_desktop::config::project";

// Built once on first use. Every key is defaulted, so a file missing any of them still decodes,
// with that list empty.
const json::RecordForm<ProjectConfigInner>& project_form() {
    static const json::RecordForm<ProjectConfigInner> form{
        "struct ProjectConfigInner",
        {
            json::defaulted("treeNodes", &ProjectConfigInner::tree_nodes),
            json::defaulted("expandedTreeNodes", &ProjectConfigInner::expanded_tree_nodes),
            json::defaulted("connections", &ProjectConfigInner::connections),
        }};
    return form;
}

// These are the error contexts read_json_file adds. The parse context is not empty, so it is
// always added to decode failures before they are logged.
const JsonFileForm<ProjectConfigInner>& project_file_form() {
    static const JsonFileForm<ProjectConfigInner> form{
        log_target, "could not read project config file", "could not parse project config file",
        "could not replace the unparsable project config file, left it unchanged",
        [](std::string_view text) { return parse_project(text); }};
    return form;
}

}  // namespace

json::DecodeStatus json_decode(json::Decoder& d, ProjectConfigInner& out) {
    return json::read_record(d, out, project_form());
}

boost::json::value json_encode(const ProjectConfigInner& v, json::WriteContext& ctx) {
    return json::write_record(v, ctx, project_form());
}

fs::path default_project_path() {
    return util::project_dirs().config_dir / "default.holvex";
}

std::optional<std::string> project_name(const fs::path& path) {
    // The last component, with trailing separators and "." components ignored.
    std::string_view s(path.native());
    // Example: "/a/proj.holvex/./" loses its trailing "/" to become "/a/proj.holvex/.", then its
    // "/." to become "/a/proj.holvex", which names "proj". The size check keeps a lone "/" whole.
    for (;;) {
        while (s.size() > 1 && s.ends_with('/')) s.remove_suffix(1);
        if (s.ends_with("/."))
            s.remove_suffix(2);
        else
            break;
    }
    const auto slash = s.rfind('/');
    std::string_view name = slash == std::string_view::npos ? s : s.substr(slash + 1);
    // A path of "/" or "" gives an empty name and ends here.
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    const auto dot = name.rfind('.');
    // A leading dot is not taken as an extension: ".holvex" keeps its whole name as the stem.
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
    auto write = write_json_file(path, std::move(*text), "could not create config file");
    HOLVEX_CO_TRY_VOID(co_await std::move(write));
    co_return std::make_shared<ActiveProject>(std::move(path), std::move(inner));
}

awaitable<Result<std::shared_ptr<ActiveProject>>> load_project(fs::path path, bool create) {
    auto read = read_json_file(path, project_file_form());
    HOLVEX_CO_TRY(auto file, co_await std::move(read));
    if (file.contents) co_return std::make_shared<ActiveProject>(std::move(path), std::move(*file.contents));
    // A file that existed but could not be parsed has already been backed up, so it is recreated
    // even when create is false.
    if (!file.existed && !create) co_return fail("project config does not exist");
    auto created = create_default_project(std::move(path));
    co_return co_await std::move(created);
}

awaitable<Status> save_active_project(std::shared_ptr<ActiveProject> project) {
    // The read guard lives until the coroutine ends. The pointer handed to the blocking task
    // therefore stays valid, and no writer changes the contents before the file is written.
    auto contents = co_await project->inner.read();
    const ProjectConfigInner* inner = &*contents;
    auto serialize = holvex::core::spawn_blocking([inner] { return serialize_project(*inner); });
    auto text = co_await std::move(serialize);
    if (!text) co_return fail(std::move(text).error().context("could not serialize config"));
    auto write = write_json_file(project->path, std::move(*text), "could not write config file");
    co_return co_await std::move(write);
}

}  // namespace holvex_desktop::config::project
