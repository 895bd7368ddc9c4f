// The daily log file and its background writer thread.
#include "core/log_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <boost/json/serialize.hpp>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace holvex::core::log {

std::string utc_date(std::chrono::system_clock::time_point time) {
    // The first ten characters of the RFC 3339 form are the YYYY-MM-DD date.
    return rfc3339(time).substr(0, 10);
}

std::string daily_file_name(std::string_view date) {
    return fmt::format("app.log.{}", date);
}

std::string text_line(const Event& event) {
    // The level is right-aligned to five columns, e.g. " WARN"; field values are written as
    // serialised JSON.
    std::string line = fmt::format("{} {:>5} {}: ", rfc3339(event.time), level_name(event.level), event.target);
    // One event, one line.
    for (char c : event.message) {
        if (c == '\n')
            line += "\\n";
        else if (c == '\r')
            line += "\\r";
        else
            line += c;
    }
    for (const auto& f : event.fields) line += fmt::format(" {}={}", f.name, boost::json::serialize(f.value));
    return line;
}

DailyFileWriter::DailyFileWriter(std::filesystem::path dir, std::size_t queue_limit)
    : dir_(std::move(dir)), queue_limit_(queue_limit) {}

Result<std::shared_ptr<DailyFileWriter>> DailyFileWriter::open(std::filesystem::path dir, std::size_t queue_limit) {
    std::shared_ptr<DailyFileWriter> writer(new DailyFileWriter(std::move(dir), queue_limit));
    HOLVEX_TRY_VOID(writer->open_file(utc_date(std::chrono::system_clock::now())));
    // The thread starts only after the first file opened, so file_ is never null in run; it holds
    // a raw pointer, and the destructor's stop joins it before the members go.
    writer->thread_ = std::thread([w = writer.get()] { w->run(); });
    return writer;
}

DailyFileWriter::~DailyFileWriter() {
    stop();
    if (file_) std::fclose(file_);
}

Status DailyFileWriter::open_file(const std::string& date) {
    const auto path = dir_ / daily_file_name(date);
    // A new file is the user's alone; one that exists keeps its mode.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return fail(fmt::format("{} (os error {})", std::strerror(errno), errno));
    std::FILE* f = ::fdopen(fd, "a");
    // The descriptor is closed here because no FILE owns it yet; errno is saved first because
    // close may change it.
    if (!f) {
        const int error = errno;
        ::close(fd);
        return fail(fmt::format("{} (os error {})", std::strerror(error), error));
    }
    // The old file is closed only after the new one opened, so a failure keeps the current file
    // and date.
    if (file_) std::fclose(file_);
    file_ = f;
    file_date_ = date;
    return {};
}

bool DailyFileWriter::push(std::string date, std::string line) {
    {
        std::lock_guard lock(mutex_);
        // Lines pushed after stop count as dropped too.
        if (stopping_ || queue_.size() >= queue_limit_) {
            ++dropped_;
            return false;
        }
        queue_.push_back({std::move(date), std::move(line)});
    }
    wake_.notify_one();
    return true;
}

void DailyFileWriter::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    // Joining from the writer thread itself would throw, so that case only sets the flag.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

std::size_t DailyFileWriter::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

void DailyFileWriter::run() {
    std::deque<Line> batch;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            // After the wait the queue is empty only when stopping, so the thread exits only once
            // every queued line was written.
            if (queue_.empty()) return;
            // Swapping takes the whole queue in one step; the file is written with the lock
            // released, so push never waits for the disk.
            batch.swap(queue_);
        }
        for (auto& line : batch) {
            // A new UTC day opens a new file; if that fails, the line goes to
            // the file that is open.
            if (line.date != file_date_) (void)open_file(line.date);
            std::fputs(line.text.c_str(), file_);
            std::fputc('\n', file_);
        }
        batch.clear();
        std::fflush(file_);
    }
}

void FileOutput::write(const Event& event) {
    writer_->push(utc_date(event.time), text_line(event));
}

}  // namespace holvex::core::log
