#pragma once

// The life cycle shared by the settings file and the project files: read when
// it exists and decode it; a file that cannot be decoded is backed up and
// reported as gone, so that the caller writes a new default one; when the
// backup fails, the file is left as it is and loading fails.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "util.hpp"

namespace holvex_desktop::config {

template <class T>
struct JsonFileForm {
    std::string_view log_target;
    std::string_view read_failed;    // the context of a failed read
    std::string_view parse_failed;   // the context of a failed decode; empty for none
    std::string_view backup_failed;  // the context of a failed backup of an unparsable file
    // Decodes the file's text; runs on the blocking pool (opening secrets may read the key file).
    std::function<holvex::core::Result<T>(std::string_view)> parse;
};

template <class T>
struct ReadJsonFile {
    std::optional<T> contents;  // none: missing, or unparsable and backed up
    bool existed = false;
};

template <class T>
holvex::core::awaitable<holvex::core::Result<ReadJsonFile<T>>> read_json_file(std::filesystem::path path,
                                                                              const JsonFileForm<T>& form) {
    auto check = util::file_exists(path);
    if (!co_await std::move(check)) co_return ReadJsonFile<T>{};
    auto read = holvex::core::spawn_blocking([path] { return util::read_text_file(path); });
    auto text = co_await std::move(read);
    if (!text) co_return holvex::core::fail(std::move(text).error().context(std::string(form.read_failed)));
    auto parse = holvex::core::spawn_blocking([&form, t = std::move(*text)] { return form.parse(t); });
    auto contents = co_await std::move(parse);
    if (contents) co_return ReadJsonFile<T>{std::move(*contents), true};
    auto error = std::move(contents).error();
    if (!form.parse_failed.empty()) error = std::move(error).context(std::string(form.parse_failed));
    holvex::core::log::error(std::string(form.log_target),
                             "could not deserialize config, trying to backup and create new config",
                             {{"err", error.debug()}});
    auto backup = util::backup_file(path);
    if (auto backed_up = co_await std::move(backup); !backed_up)
        co_return holvex::core::fail(std::move(backed_up).error().context(std::string(form.backup_failed)));
    co_return ReadJsonFile<T>{std::nullopt, true};
}

// Writes a file's new text on the blocking pool; `failed` is the context of a failure.
inline holvex::core::awaitable<holvex::core::Status> write_json_file(std::filesystem::path path, std::string text,
                                                                     std::string_view failed) {
    auto write = holvex::core::spawn_blocking([path, t = std::move(text)] { return util::replace_file(path, t); });
    auto written = co_await std::move(write);
    if (!written) co_return holvex::core::fail(std::move(written).error().context(std::string(failed)));
    co_return holvex::core::Status{};
}

}  // namespace holvex_desktop::config
