// Parsing and matching of log filter directives.
#include "core/log_filter.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

namespace holvex::core::log {

namespace {

bool iequals(std::string_view a, std::string_view b) {
    // Only a is lowered, so b must already be lowercase, as every name in parse_level's table is.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == y;
           });
}

// Rejects unknown lead bytes, truncated sequences, bad continuation bytes, overlong forms
// (smallest holds the least code point per length, so 0xC0 0x80 decoding to 0 fails), values above
// U+10FFFF and surrogates.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < smallest[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

// Empty names are dropped, so "x,,y" gives x and y, and "" gives none.
std::vector<std::string> split_names(std::string_view list) {
    std::vector<std::string> names;
    std::size_t start = 0;
    for (;;) {
        const auto comma = list.find(',', start);
        auto name = list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (!name.empty()) names.emplace_back(name);
        if (comma == std::string_view::npos) return names;
        start = comma + 1;
    }
}

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Field names compare regardless of order, so [{a,b}] and [{b,a}] are the same selector.
bool same_selector(const Directive& a, const Directive& b) {
    return a.target == b.target && sorted(a.fields) == sorted(b.fields);
}

std::size_t target_length(const Directive& d) {
    return d.target ? d.target->size() : 0;
}

// Longer target, then a target at all, then more field names.
bool more_specific(const Directive& a, const Directive& b) {
    if (target_length(a) != target_length(b)) return target_length(a) > target_length(b);
    // At equal length a present target beats none only when it is the empty string.
    if (a.target.has_value() != b.target.has_value()) return a.target.has_value();
    return a.fields.size() > b.fields.size();
}

}  // namespace

std::optional<Level> parse_level(std::string_view text) {
    // The empty text stands for error, so an empty directive piece means error for everything.
    if (text.empty()) return Level::error;
    static constexpr std::pair<std::string_view, Level> names[] = {
        {"off", Level::off},   {"error", Level::error}, {"warn", Level::warn},
        {"info", Level::info}, {"debug", Level::debug}, {"trace", Level::trace},
    };
    for (const auto& [name, level] : names)
        if (iequals(text, name)) return level;
    // Numbers take an optional "+", digits only, leading zeros ignored: "+03" gives info, "000"
    // off, "007" and "-1" nothing.
    auto digits = text.front() == '+' ? text.substr(1) : text;
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const auto significant = digits.find_first_not_of('0');
    if (significant == std::string_view::npos) return Level::off;
    digits = digits.substr(significant);
    if (digits.size() != 1 || digits[0] > '5') return std::nullopt;
    return static_cast<Level>(digits[0] - '0');
}

std::optional<Directive> parse_directive(std::string_view piece) {
    const auto eq = piece.find('=');
    // Without "=" a piece is either a bare level for all targets or a target enabled up to trace:
    // "net" gives target net at trace.
    if (eq == std::string_view::npos) {
        if (auto level = parse_level(piece)) return Directive{std::nullopt, {}, *level};
        return Directive{std::string(piece), {}, Level::trace};
    }
    if (piece.find('=', eq + 1) != std::string_view::npos) return std::nullopt;
    const auto level = parse_level(piece.substr(eq + 1));
    if (!level) return std::nullopt;

    auto selector = piece.substr(0, eq);
    Directive d{std::nullopt, {}, *level};
    // Field names follow "[{" and the selector must end with "}]": "db[{id,user}]=debug" gives
    // target db with fields id and user; a second "[{" is invalid, and an empty target part leaves
    // no target.
    const auto open = selector.find("[{");
    if (open != std::string_view::npos) {
        auto list = selector.substr(open + 2);
        if (list.find("[{") != std::string_view::npos || !list.ends_with("}]")) return std::nullopt;
        d.fields = split_names(list.substr(0, list.size() - 2));
        selector = selector.substr(0, open);
    }
    if (!selector.empty()) d.target = std::string(selector);
    return d;
}

LogFilter::LogFilter() : LogFilter(std::vector<Directive>{Directive{std::nullopt, {}, Level::warn}}) {}

LogFilter::LogFilter(std::vector<Directive> directives) {
    for (auto& d : directives) {
        // A later directive with the same selector replaces the earlier: "warn," keeps only the
        // empty piece's error directive.
        std::erase_if(directives_, [&](const Directive& old) { return same_selector(old, d); });
        directives_.push_back(std::move(d));
    }
    // Stable, so that among equally specific directives the later one comes
    // first and decides.
    std::reverse(directives_.begin(), directives_.end());
    // For example "a[{x}]=warn,a[{y}]=error": an event of target a carrying both x and y gets
    // error.
    std::stable_sort(directives_.begin(), directives_.end(), more_specific);
}

std::optional<LogFilter> LogFilter::parse(std::string_view value) {
    std::vector<Directive> directives;
    std::size_t start = 0;
    for (;;) {
        // Every comma starts a new piece, so a trailing or doubled comma yields an empty piece.
        const auto comma = value.find(',', start);
        auto piece = value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        auto d = parse_directive(piece);
        if (!d) return std::nullopt;
        directives.push_back(std::move(*d));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return LogFilter(std::move(directives));
}

LogFilter LogFilter::from_variable(const char* raw) {
    // Any invalid directive discards the whole variable, not just that piece.
    if (!raw || !valid_utf8(raw)) return LogFilter();
    auto parsed = parse(raw);
    return parsed ? std::move(*parsed) : LogFilter();
}

bool LogFilter::enabled(Level level, std::string_view target, const std::vector<std::string_view>& field_names) const {
    for (const auto& d : directives_) {
        // A plain prefix match on the text: target "net" also concerns "network".
        if (d.target && !target.starts_with(*d.target)) continue;
        const bool has_fields = std::all_of(d.fields.begin(), d.fields.end(), [&](const std::string& f) {
            return std::find(field_names.begin(), field_names.end(), f) != field_names.end();
        });
        if (!has_fields) continue;
        // The first directive that concerns the event decides alone, even when it rejects; off on
        // either side always rejects.
        return level != Level::off && d.level != Level::off && level <= d.level;
    }
    // When no directive concerns the event, it is rejected, e.g. a filter of only target
    // directives drops events of other targets.
    return false;
}

bool LogFilter::enabled(const Event& event) const {
    // "message" is always listed, so a directive naming only that field concerns every event.
    std::vector<std::string_view> names{"message"};
    for (const auto& f : event.fields) names.push_back(f.name);
    return enabled(event.level, event.target, names);
}

}  // namespace holvex::core::log
