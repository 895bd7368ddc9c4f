// Log events: the console's JSON lines, the level ceiling, the sink across threads.
#include "core/log.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "support/log_capture.hpp"

using namespace holvex::core;
using holvex::test::LogCapture;

namespace {

// Builds a system_clock time point from a microsecond count since the epoch; negative counts fall
// before it.
std::chrono::system_clock::time_point at(std::int64_t micros) {
    return std::chrono::system_clock::time_point(std::chrono::microseconds(micros));
}

// A fixed timestamp lets json_line output be compared with a literal.
log::Event event(log::Level level, std::string target, std::string message, std::vector<log::Field> fields = {}) {
    return {level, std::move(target), std::move(message), std::move(fields), at(1759738530123456)};
}

}  // namespace

// The key order is timestamp, upper-case level, fields, target. Inside fields, message comes first
// and then the event's fields in their given order. Strings are JSON-escaped, so newlines become
// \n, while integers and booleans are written bare.
TEST(Log, JsonLineHasTheKeysInOrderAndMessageFirst) {
    const auto e = event(log::Level::warn, "holvex_desktop::config::app", "could not load",
                         {{"err", "denied\n\nCaused by:\n    x"}, {"port", 8080}, {"on", true}});
    EXPECT_EQ(log::json_line(e),
              R"({"timestamp":"2025-10-06T08:15:30.123456Z","level":"WARN","fields":{"message":"could not load",)"
              R"("err":"denied\n\nCaused by:\n    x","port":8080,"on":true},"target":"holvex_desktop::config::app"})");
}

// rfc3339 prints six fractional digits and a Z. Minus one microsecond lands on the last
// microsecond of the previous second, not on a negative fraction.
TEST(Log, TimestampsAreUtcWithMicroseconds) {
    EXPECT_EQ(log::rfc3339(at(0)), "1970-01-01T00:00:00.000000Z");
    EXPECT_EQ(log::rfc3339(at(951782400000001)), "2000-02-29T00:00:00.000001Z");
    EXPECT_EQ(log::rfc3339(at(-1)), "1969-12-31T23:59:59.999999Z");
}

// Even with a filter that accepts everything, trace, debug and info events are dropped, whether
// they come through the helpers or through emit directly. Only warn and error reach the capture,
// in emission order.
TEST(Log, NothingFinerThanWarnIsEverProduced) {
    struct Everything : log::EventFilter {
        bool enabled(const log::Event&) const override { return true; }
    };
    LogCapture capture(std::make_shared<Everything>());
    log::trace("t", "trace");
    log::debug("t", "debug");
    log::info("t", "info");
    log::emit(event(log::Level::info, "t", "info by hand"));
    log::emit(event(log::Level::trace, "t", "trace by hand"));
    log::warn("t", "warn");
    log::error("t", "error", {{"err", "boom"}});
    const auto events = capture.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].message, "warn");
    EXPECT_EQ(events[1].level, log::Level::error);
    EXPECT_EQ(events[1].fields.at(0).value, "boom");
}

TEST(Log, EveryOutputGetsEveryEventFromEveryThread) {
    struct Counter : log::Output {
        std::atomic<int> n{0};
        void write(const log::Event&) override { ++n; }
    };
    auto a = std::make_shared<Counter>(), b = std::make_shared<Counter>();
    auto config = std::make_shared<log::SinkConfig>();
    config->outputs = {a, b};
    // install returns the configuration it replaced; it is reinstalled below so the process-wide
    // sink is restored.
    auto previous = log::install(config);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 250; ++i) log::warn("holvex::core::log", "line", {{"i", i}});
        });
    for (auto& t : threads) t.join();
    log::install(previous);
    // Four threads times 250 events gives 1000 per output, so no write from any thread was lost.
    EXPECT_EQ(a->n.load(), 1000);
    EXPECT_EQ(b->n.load(), 1000);
}

TEST(Log, ConsoleWritesOneUncolouredJsonLinePerEvent) {
    const auto e = event(log::Level::error, "holvex_desktop::main", "failed", {{"err", "x"}});
    testing::internal::CaptureStdout();
    log::ConsoleOutput().write(e);
    log::ConsoleOutput().write(e);
    const auto out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, log::json_line(e) + "\n" + log::json_line(e) + "\n");
    // 0x1b starts terminal colour sequences, so none may appear in the output.
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
}
