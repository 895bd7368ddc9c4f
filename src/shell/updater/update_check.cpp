/*
 * Decides whether a newer version exists. The endpoint URL is filled from the settings and fetched
 * with https_get. A 200 body is decoded as an UpdateManifest whose version must parse as three
 * numbers. Versions are compared element by element as arrays of three numbers, and a manifest is
 * returned only when it is strictly newer.
 */
#include "shell/updater/update_check.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cstdint>

#include "core/json/binding.hpp"
#include "shell/updater/https_get.hpp"

namespace holvex::shell {

namespace json = core::json;

namespace {

constexpr unsigned status_ok = 200;
constexpr unsigned status_no_content = 204;

using Version = std::array<std::uint64_t, 3>;

// Accepts exactly three unsigned decimal numbers joined by dots. "1.10.2" gives {1, 10, 2}; "1.2",
// "1.2.3-rc", "v1.2.3" and any number beyond 64 bits fail.
core::Result<Version> parse_version(std::string_view text) {
    Version version{};
    std::string_view rest = text;
    for (std::size_t i = 0; i < version.size(); ++i) {
        const auto* end = rest.data() + rest.size();
        auto [next, ec] = std::from_chars(rest.data(), end, version[i]);
        // The first two numbers must be followed by a dot and the last by the end of the text.
        const bool separated = i + 1 < version.size() ? next != end && *next == '.' : next == end;
        if (ec != std::errc() || next == rest.data() || !separated)
            return core::fail(fmt::format("the version {:?} is not three numbers", text));
        rest = std::string_view(next + (i + 1 < version.size() ? 1 : 0), end);
    }
    return version;
}

void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
    // The search resumes after the inserted value, so a value that itself holds the placeholder is
    // not expanded again.
    for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
}

core::Result<UpdateManifest> parse_manifest(std::string_view text) {
    auto manifest = json::decode_text<UpdateManifest>(text);
    if (!manifest) return core::fail(fmt::format("the update manifest is not valid: {}", manifest.error().message()));
    if (auto version = parse_version(manifest->version); !version)
        return core::fail(fmt::format("the update manifest is not valid: {}", version.error().message()));
    return manifest;
}

}  // namespace

// Binds each JSON key to the UpdateManifest member it fills; the form is built once and kept.
json::DecodeStatus json_decode(json::Decoder& d, UpdateManifest& out) {
    static const json::RecordForm<UpdateManifest> form{"struct UpdateManifest",
                                                       {
                                                           json::field("version", &UpdateManifest::version),
                                                           json::field("url", &UpdateManifest::url),
                                                           json::field("signature", &UpdateManifest::signature),
                                                           json::field("notes", &UpdateManifest::notes),
                                                           json::field("pub_date", &UpdateManifest::pub_date),
                                                       }};
    return json::read_record(d, out, form);
}

std::string endpoint_url(const UpdateSettings& settings) {
    std::string url = settings.endpoint;
    replace_all(url, "{{current_version}}", settings.current_version);
    replace_all(url, "{{target}}", settings.target);
    replace_all(url, "{{arch}}", settings.arch);
    return url;
}

core::awaitable<core::Result<std::optional<UpdateManifest>>> check_for_update(UpdateSettings settings) {
    // A current version that is not three numbers fails before any request is sent.
    HOLVEX_CO_TRY(const auto running, parse_version(settings.current_version));
    // Made before it is awaited: g++ 12 destroys temporaries of a co_await expression twice.
    auto get = https_get(endpoint_url(settings), settings.max_manifest_bytes, settings.manifest_timeouts);
    HOLVEX_CO_TRY(auto reply, co_await std::move(get));
    if (reply.status == status_no_content) co_return std::nullopt;
    if (reply.status != status_ok)
        co_return core::fail(fmt::format("the update server answered {} {}", reply.status, reply.reason));
    HOLVEX_CO_TRY(auto manifest, parse_manifest(reply.body));
    // Cannot fail here, since parse_manifest already checked the version. 1.10.0 against a running
    // 1.9.9 compares 10 with 9 and is newer; an equal version counts as no update.
    if (*parse_version(manifest.version) <= running) co_return std::nullopt;
    co_return manifest;
}

}  // namespace holvex::shell
