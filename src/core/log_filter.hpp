// The log filter: an ordered set of directives, each with an optional target,
// field names and a level. A directive concerns an event when its target is a
// prefix of the event's target (or it has none) and the event carries every
// field it names; the most specific directive that concerns an event decides
// whether it is written.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.hpp"

namespace holvex::core::log {

struct Directive {
    std::optional<std::string> target;
    std::vector<std::string> fields;
    Level level = Level::warn;

    friend bool operator==(const Directive&, const Directive&) = default;
};

// A level name (any letter case), 0..5 (optionally with "+"), or the empty
// text (error).
std::optional<Level> parse_level(std::string_view text);

// One directive, or nothing when it is invalid.
std::optional<Directive> parse_directive(std::string_view piece);

class LogFilter : public EventFilter {
public:
    // The default: warn for everything.
    LogFilter();
    explicit LogFilter(std::vector<Directive> directives);

    // A comma-separated list of directives (every piece counts, an empty one
    // too). Nothing when any directive is invalid.
    static std::optional<LogFilter> parse(std::string_view value);

    // The filter for the raw value of the filter variable: the default when it
    // is unset, not valid UTF-8, or holds an invalid directive.
    static LogFilter from_variable(const char* raw);

    const std::vector<Directive>& directives() const { return directives_; }

    bool enabled(Level level, std::string_view target, const std::vector<std::string_view>& field_names) const;
    bool enabled(const Event& event) const override;

private:
    // Most specific first.
    std::vector<Directive> directives_;
};

}  // namespace holvex::core::log
