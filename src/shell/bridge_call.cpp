/*
 * Turns the JSON value a page posts into one of the BridgeCall alternatives, or into an error
 * saying why it is not a well-formed call. parse_bridge_call reads the string field "kind", looks
 * it up in a fixed table and hands the whole object to that kind's parser. Each parser pulls its
 * fields through the small readers text, optional_text, flag, texts and filters, which treat an
 * absent key and a null one alike. The first type mismatch or unknown name stops parsing, so a
 * call is either parsed whole or refused; keys a parser does not read are ignored.
 */
#include "shell/bridge_call.hpp"

#include <array>
#include <utility>

namespace holvex::shell {

namespace {

using boost::json::object;

// Every refusal goes through here, so each carries the same prefix: malformed("not an object")
// gives "not a well-formed call: not an object".
core::Error malformed(std::string_view why) {
    return core::Error("not a well-formed call: " + std::string(why));
}

// A key that is absent or null counts as not given.
const boost::json::value* given(const object& o, std::string_view key) {
    const auto* v = o.if_contains(key);
    return v && !v->is_null() ? v : nullptr;
}

// A required string: absent, null and any non-string value are all refused the same way, e.g.
// {"command": 3} fails as "command must be a string".
core::Result<std::string> text(const object& o, std::string_view key) {
    const auto* v = given(o, key);
    if (!v || !v->is_string()) return std::unexpected(malformed(std::string(key) + " must be a string"));
    return std::string(v->get_string());
}

// Absent or null gives an empty optional, but a present value must be a string, so {"title":
// false} is refused rather than ignored.
core::Result<std::optional<std::string>> optional_text(const object& o, std::string_view key) {
    if (!given(o, key)) return std::nullopt;
    HOLVEX_TRY(auto value, text(o, key));
    return value;
}

// Absent or null reads as false; a present non-boolean such as 1 or "true" is refused rather than
// coerced.
core::Result<bool> flag(const object& o, std::string_view key) {
    const auto* v = given(o, key);
    if (!v) return false;
    if (!v->is_bool()) return std::unexpected(malformed(std::string(key) + " must be a boolean"));
    return v->get_bool();
}

// Takes an already looked-up value rather than a key, and `what` only names it in the error. An
// empty array gives an empty vector; the first non-string element refuses the whole list.
core::Result<std::vector<std::string>> texts(const boost::json::value& v, std::string_view what) {
    if (!v.is_array()) return std::unexpected(malformed(std::string(what) + " must be an array of strings"));
    std::vector<std::string> out;
    for (const auto& item : v.get_array()) {
        if (!item.is_string()) return std::unexpected(malformed(std::string(what) + " must be an array of strings"));
        out.emplace_back(item.get_string());
    }
    return out;
}

// No filters means an empty list. Each element must be an object with a non-null extensions field
// and a string name; a non-object element, or one without extensions, is refused before its name
// is checked, e.g. [{"name":"Images"}] fails as "a filter needs a name and extensions".
core::Result<std::vector<FileFilter>> filters(const object& o) {
    const auto* v = given(o, "filters");
    if (!v) return std::vector<FileFilter>{};
    if (!v->is_array()) return std::unexpected(malformed("filters must be an array"));
    std::vector<FileFilter> out;
    for (const auto& item : v->get_array()) {
        const auto* filter = item.if_object();
        const auto* extensions = filter ? given(*filter, "extensions") : nullptr;
        if (!extensions) return std::unexpected(malformed("a filter needs a name and extensions"));
        HOLVEX_TRY(auto name, text(*filter, "name"));
        HOLVEX_TRY(auto list, texts(*extensions, "extensions"));
        out.push_back({std::move(name), std::move(list)});
    }
    return out;
}

// Leaving args out, or null, gives the command an empty object; any other non-object is refused.
// The window and the reply stay null here and are filled in when the call is routed.
core::Result<BridgeCall> invoke(const object& o) {
    HOLVEX_TRY(auto command, text(o, "command"));
    const auto* args = given(o, "args");
    if (args && !args->is_object()) return std::unexpected(malformed("args must be an object"));
    return CommandCall{std::move(command), args ? *args : boost::json::value(object()), nullptr, nullptr};
}

// Matches the page's camelCase names exactly by a linear search, so "togglemaximize" is an unknown
// operation.
core::Result<BridgeCall> window(const object& o) {
    static constexpr std::array<std::pair<std::string_view, WindowOp>, 5> ops{{
        {"minimize", WindowOp::minimize},
        {"maximize", WindowOp::maximize},
        {"unmaximize", WindowOp::unmaximize},
        {"toggleMaximize", WindowOp::toggle_maximize},
        {"startDragging", WindowOp::start_dragging},
    }};
    HOLVEX_TRY(auto op, text(o, "op"));
    for (const auto& [name, value] : ops)
        if (op == name) return WindowCall{value};
    return std::unexpected(malformed("unknown window operation " + op));
}

// text is required while title and level are optional. A missing or null level keeps the default
// info; an unknown one such as "fatal" refuses the whole call.
core::Result<BridgeCall> message(const object& o) {
    static constexpr std::array<std::pair<std::string_view, MessageLevel>, 3> levels{{
        {"info", MessageLevel::info},
        {"warning", MessageLevel::warning},
        {"error", MessageLevel::error},
    }};
    MessageCall call;
    HOLVEX_TRY(call.text, text(o, "text"));
    HOLVEX_TRY(call.title, optional_text(o, "title"));
    HOLVEX_TRY(auto level, optional_text(o, "level"));
    if (!level) return call;
    for (const auto& [name, value] : levels)
        if (*level == name) {
            call.level = value;
            return call;
        }
    return std::unexpected(malformed("unknown message kind " + *level));
}

// Fields are read in turn and the first failing one refuses the call; absent multiple and
// directory stay false.
core::Result<BridgeCall> open(const object& o) {
    OpenCall call;
    HOLVEX_TRY(call.title, optional_text(o, "title"));
    HOLVEX_TRY(call.filters, filters(o));
    HOLVEX_TRY(call.multiple, flag(o, "multiple"));
    HOLVEX_TRY(call.directory, flag(o, "directory"));
    return call;
}

core::Result<BridgeCall> save(const object& o) {
    SaveCall call;
    HOLVEX_TRY(call.title, optional_text(o, "title"));
    HOLVEX_TRY(call.filters, filters(o));
    return call;
}

// The text must be a string, so an empty string is accepted but null is not.
core::Result<BridgeCall> clipboard(const object& o) {
    HOLVEX_TRY(auto value, text(o, "text"));
    return ClipboardCall{std::move(value)};
}

core::Result<BridgeCall> clipboard_read(const object&) {
    return ClipboardReadCall{};
}

// Parsing only requires url to be a string.
core::Result<BridgeCall> open_url(const object& o) {
    HOLVEX_TRY(auto url, text(o, "url"));
    return OpenUrlCall{std::move(url)};
}

core::Result<BridgeCall> updater_check(const object&) {
    return UpdaterCheckCall{};
}
core::Result<BridgeCall> updater_install(const object&) {
    return UpdaterInstallCall{};
}

}  // namespace

// The table holds the ten kind names the injected script posts. A non-object, a missing or
// non-string kind, or a name not in the table such as "close" is refused before any other field is
// read.
core::Result<BridgeCall> parse_bridge_call(const boost::json::value& posted) {
    static constexpr std::array<std::pair<std::string_view, core::Result<BridgeCall> (*)(const object&)>, 10> kinds{{
        {"invoke", invoke},
        {"window", window},
        {"message", message},
        {"open", open},
        {"save", save},
        {"clipboard", clipboard},
        {"clipboard_read", clipboard_read},
        {"open_url", open_url},
        {"updater_check", updater_check},
        {"updater_install", updater_install},
    }};
    const auto* o = posted.if_object();
    if (!o) return std::unexpected(malformed("not an object"));
    HOLVEX_TRY(auto kind, text(*o, "kind"));
    for (const auto& [name, parse] : kinds)
        if (kind == name) return parse(*o);
    return std::unexpected(malformed("unknown kind " + kind));
}

}  // namespace holvex::shell
