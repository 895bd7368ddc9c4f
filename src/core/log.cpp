// The process-wide log sink and the console's JSON-lines output.
#include "core/log.hpp"

#include <fmt/format.h>

#include <atomic>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace holvex::core::log {

namespace {
// A function-local static that starts empty, which is why emit writes nothing until the first
// install.
std::atomic<std::shared_ptr<const SinkConfig>>& sink() {
    static std::atomic<std::shared_ptr<const SinkConfig>> config;
    return config;
}
}  // namespace

std::string_view level_name(Level level) {
    switch (level) {
        case Level::off: return "OFF";
        case Level::error: return "ERROR";
        case Level::warn: return "WARN";
        case Level::info: return "INFO";
        case Level::debug: return "DEBUG";
        case Level::trace: return "TRACE";
    }
    return "OFF";
}

std::shared_ptr<const SinkConfig> install(std::shared_ptr<const SinkConfig> config) {
    // The swap is atomic, so a concurrent emit sees either the old or the new config whole.
    return sink().exchange(std::move(config));
}

void emit(Event event) {
    if (event.level == Level::off || event.level > ceiling) return;
    const auto config = sink().load();
    if (!config) return;
    // With no filter only error and warn pass; with one, the filter alone decides.
    if (config->filter ? !config->filter->enabled(event) : event.level > Level::warn) return;
    for (const auto& out : config->outputs) out->write(event);
}

std::string rfc3339(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto micros = duration_cast<microseconds>(time.time_since_epoch()).count();
    auto secs = static_cast<std::time_t>(micros / 1'000'000);
    auto frac = micros % 1'000'000;
    // Division truncates toward zero, so a time before the epoch leaves a negative remainder: -1
    // µs gives secs 0 and frac -1, corrected to secs -1 and frac 999999, that is 23:59:59.999999
    // of the day before.
    if (frac < 0) {
        frac += 1'000'000;
        --secs;
    }
    std::tm tm{};
    gmtime_r(&secs, &tm);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
}

std::string json_line(const Event& event) {
    boost::json::object fields;
    fields["message"] = event.message;
    for (const auto& f : event.fields) fields[f.name] = f.value;
    boost::json::object line;
    line["timestamp"] = rfc3339(event.time);
    line["level"] = level_name(event.level);
    line["fields"] = std::move(fields);
    line["target"] = event.target;
    return boost::json::serialize(line);
}

void ConsoleOutput::write(const Event& event) {
    // The line is built before locking, so only the write and flush are serialised; the static
    // mutex is shared by every ConsoleOutput.
    const std::string line = json_line(event) + "\n";
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

}  // namespace holvex::core::log
