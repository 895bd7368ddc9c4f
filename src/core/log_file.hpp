// The daily log file: events as text lines appended to "app.log.YYYY-MM-DD"
// (the UTC date of the event) in a log folder. Lines are formatted by the
// thread that logs and handed to one background thread through a bounded
// queue; when the queue is full, lines are dropped: logging never waits for
// the disk. The guard owns the thread; destroying it writes what is queued.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/error.hpp"
#include "core/log.hpp"

namespace holvex::core::log {

inline constexpr std::size_t file_queue_limit = 128'000;

// "2025-10-06" for a time on that UTC day.
std::string utc_date(std::chrono::system_clock::time_point time);

// "app.log.2025-10-06".
std::string daily_file_name(std::string_view date);

// The file form of an event: timestamp, level, target, message, then the
// other fields as name=value (values in JSON form), one line, no line end.
std::string text_line(const Event& event);

class DailyFileWriter {
public:
    // Opens today's file (UTC) for appending, creating it when missing, and
    // starts the writer thread.
    static Result<std::shared_ptr<DailyFileWriter>> open(std::filesystem::path dir,
                                                         std::size_t queue_limit = file_queue_limit);
    ~DailyFileWriter();
    DailyFileWriter(const DailyFileWriter&) = delete;
    DailyFileWriter& operator=(const DailyFileWriter&) = delete;

    // Queues a line for the file of `date`; false (and dropped) when full.
    bool push(std::string date, std::string line);

    // Writes everything queued, then stops the thread. Idempotent.
    void stop();

    std::size_t dropped() const;

private:
    struct Line {
        std::string date;
        std::string text;
    };

    DailyFileWriter(std::filesystem::path dir, std::size_t queue_limit);
    Status open_file(const std::string& date);
    void run();

    const std::filesystem::path dir_;
    const std::size_t queue_limit_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Line> queue_;
    std::size_t dropped_ = 0;
    bool stopping_ = false;
    // Owned by the writer thread once it runs.
    std::FILE* file_ = nullptr;
    std::string file_date_;
    std::thread thread_;
};

// The output that feeds a DailyFileWriter.
class FileOutput : public Output {
public:
    explicit FileOutput(std::shared_ptr<DailyFileWriter> writer) : writer_(std::move(writer)) {}
    void write(const Event& event) override;

private:
    std::shared_ptr<DailyFileWriter> writer_;
};

// Keeps the writer alive; its destruction writes what is queued and stops the
// thread.
class FileLogGuard {
public:
    explicit FileLogGuard(std::shared_ptr<DailyFileWriter> writer) : writer_(std::move(writer)) {}
    FileLogGuard(FileLogGuard&&) noexcept = default;
    FileLogGuard& operator=(FileLogGuard&&) noexcept = default;
    ~FileLogGuard() {
        if (writer_) writer_->stop();
    }

private:
    std::shared_ptr<DailyFileWriter> writer_;
};

}  // namespace holvex::core::log
