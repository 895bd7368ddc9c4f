// Structured log events and the process-wide sink they go to.
//
// An event has a level, a target (the module path of the code that logs), a
// message and named fields in order. Nothing finer than WARN is ever
// produced: info, debug and trace calls compile to nothing. The sink holds a
// filter and a list of outputs (the console, the daily file, a test capture)
// and may be used from every thread.
#pragma once

#include <boost/json/value.hpp>
#include <boost/json/value_from.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace holvex::core::log {

// From the quietest to the most verbose; `off` only appears in filters.
enum class Level : std::uint8_t { off = 0, error = 1, warn = 2, info = 3, debug = 4, trace = 5 };

// The most verbose level any event can have.
inline constexpr Level ceiling = Level::warn;

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE" ("OFF" for off).
std::string_view level_name(Level level);

struct Field {
    template <class V>
    Field(std::string name, V&& value)
        : name(std::move(name)), value(boost::json::value_from(std::forward<V>(value))) {}

    std::string name;
    boost::json::value value;
};

struct Event {
    Level level = Level::warn;
    std::string target;
    std::string message;
    std::vector<Field> fields;
    std::chrono::system_clock::time_point time;
};

// Decides which events reach the outputs.
class EventFilter {
public:
    virtual ~EventFilter() = default;
    virtual bool enabled(const Event& event) const = 0;
};

// Where events go. write() may be called from several threads at once.
class Output {
public:
    virtual ~Output() = default;
    virtual void write(const Event& event) = 0;
};

struct SinkConfig {
    // Null: every event up to warn passes.
    std::shared_ptr<const EventFilter> filter;
    std::vector<std::shared_ptr<Output>> outputs;
};

// Installs the process-wide sink and returns the one it replaces (so that a
// test can put it back). Until the first install nothing is written.
std::shared_ptr<const SinkConfig> install(std::shared_ptr<const SinkConfig> config);

// Hands an event to the sink. Events finer than the ceiling are dropped here.
void emit(Event event);

inline void error(std::string target, std::string message, std::vector<Field> fields = {}) {
    emit({Level::error, std::move(target), std::move(message), std::move(fields), std::chrono::system_clock::now()});
}
inline void warn(std::string target, std::string message, std::vector<Field> fields = {}) {
    emit({Level::warn, std::move(target), std::move(message), std::move(fields), std::chrono::system_clock::now()});
}
// Finer levels are never produced; these keep call sites readable.
inline void info(std::string_view, std::string_view, std::vector<Field> = {}) {}
inline void debug(std::string_view, std::string_view, std::vector<Field> = {}) {}
inline void trace(std::string_view, std::string_view, std::vector<Field> = {}) {}

// RFC 3339 in UTC with microseconds, e.g. "2025-10-06T08:15:30.123456Z".
std::string rfc3339(std::chrono::system_clock::time_point time);

// The console form of an event: one JSON object with "timestamp", "level",
// "fields" ("message" first) and "target", without a line end.
std::string json_line(const Event& event);

// Writes json_line of every event, plus "\n", to standard output, never
// coloured.
class ConsoleOutput : public Output {
public:
    void write(const Event& event) override;
};

}  // namespace holvex::core::log
