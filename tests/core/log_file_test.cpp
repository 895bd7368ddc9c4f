// Daily log file: names, text lines, day changes, appending, the flush on guard drop,
// dropping when full.
#include "core/log_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

using namespace holvex::core;
namespace fs = std::filesystem;

namespace {

// mkdtemp creates a uniquely named folder from the XXXXXX template, and the destructor removes it
// with everything inside.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "holvex-log-XXXXXX").string();
        path_ = mkdtemp(tmpl.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Gives 00:00:05 UTC on the given day counted from the epoch, so every timestamp ends in
// 00:00:05.000000Z.
std::chrono::system_clock::time_point day(int days_since_epoch) {
    return std::chrono::system_clock::time_point(std::chrono::hours(24 * days_since_epoch) + std::chrono::seconds(5));
}

}  // namespace

TEST(LogFile, NamesAndTextLines) {
    EXPECT_EQ(log::utc_date(day(20367)), "2025-10-06");
    EXPECT_EQ(log::daily_file_name("2025-10-06"), "app.log.2025-10-06");
    log::Event e{log::Level::warn,
                 "holvex_desktop::forward",
                 "error forwarding\nconnection",
                 {{"err", "refused"}, {"id", 3}},
                 day(20367)};
    // The level is right-aligned to five characters, so WARN gets a leading space. The newline in
    // the message is escaped, string fields are quoted, and integers are written bare.
    EXPECT_EQ(log::text_line(e),
              "2025-10-06T00:00:05.000000Z  WARN holvex_desktop::forward: error forwarding\\nconnection "
              "err=\"refused\" id=3");
}

TEST(LogFile, LinesGoToTheFileOfTheirUtcDayAndTheGuardFlushesThem) {
    TempDir dir;
    const auto today = log::utc_date(std::chrono::system_clock::now());
    {
        auto writer = log::DailyFileWriter::open(dir.path());
        ASSERT_TRUE(writer.has_value());
        log::FileLogGuard guard(*writer);
        log::FileOutput out(*writer);
        // Opening the writer already creates today's file, before any line is written.
        EXPECT_TRUE(fs::exists(dir.path() / log::daily_file_name(today)));
        // Each line goes to the file named by its own UTC day, not by today. The two lines for the
        // later day share one file.
        out.write({log::Level::error, "t", "old day", {}, day(20367)});
        out.write({log::Level::warn, "t", "next day", {}, day(20368)});
        out.write({log::Level::warn, "t", "next day again", {}, day(20368)});
    }
    // The files are read only after the guard's scope has closed, which is what makes the queued
    // lines appear on disk.
    EXPECT_EQ(read(dir.path() / "app.log.2025-10-06"), "2025-10-06T00:00:05.000000Z ERROR t: old day\n");
    EXPECT_EQ(read(dir.path() / "app.log.2025-10-07"),
              "2025-10-07T00:00:05.000000Z  WARN t: next day\n2025-10-07T00:00:05.000000Z  WARN t: next day again\n");
}

TEST(LogFile, AppendsToAnExistingFile) {
    TempDir dir;
    const auto today = log::utc_date(std::chrono::system_clock::now());
    // The writer appends to an existing file for the day rather than truncating it.
    std::ofstream(dir.path() / log::daily_file_name(today)) << "earlier\n";
    {
        auto writer = log::DailyFileWriter::open(dir.path());
        ASSERT_TRUE(writer.has_value());
        log::FileLogGuard guard(*writer);
        (*writer)->push(today, "later");
    }
    EXPECT_EQ(read(dir.path() / log::daily_file_name(today)), "earlier\nlater\n");
}

// Lines carry hosts, users and links. Under the usual umask, which gives a
// file made for everyone 0644, today's file and a new day's file are the
// user's alone; a file that exists keeps the mode it has.
TEST(LogFile, NewFilesAreTheUsersAlone) {
    TempDir dir;
    // With umask 022 a file created for everyone would be 0644, so a result of 0600 shows that the
    // writer asks for the user-only mode itself.
    const auto previous_umask = ::umask(022);
    const auto today = log::utc_date(std::chrono::system_clock::now());
    std::ofstream(dir.path() / "app.log.2025-10-06") << "earlier\n";
    ::chmod((dir.path() / "app.log.2025-10-06").c_str(), 0640);
    {
        auto writer = log::DailyFileWriter::open(dir.path());
        ASSERT_TRUE(writer.has_value());
        log::FileLogGuard guard(*writer);
        log::FileOutput out(*writer);
        out.write({log::Level::warn, "t", "next day", {}, day(20368)});
        out.write({log::Level::warn, "t", "existing day", {}, day(20367)});
    }
    ::umask(previous_umask);
    auto mode_of = [](const fs::path& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return st.st_mode & 0777;
    };
    EXPECT_EQ(mode_of(dir.path() / log::daily_file_name(today)), 0600u);
    EXPECT_EQ(mode_of(dir.path() / "app.log.2025-10-07"), 0600u);
    EXPECT_EQ(mode_of(dir.path() / "app.log.2025-10-06"), 0640u);
    // The line for an existing day is appended, and the file keeps its 0640 mode.
    EXPECT_EQ(read(dir.path() / "app.log.2025-10-06"), "earlier\n2025-10-06T00:00:05.000000Z  WARN t: existing day\n");
}

TEST(LogFile, MissingFolderIsAnError) {
    TempDir dir;
    auto writer = log::DailyFileWriter::open(dir.path() / "missing");
    ASSERT_FALSE(writer.has_value());
    // The error carries the operating system's reason for the missing folder.
    EXPECT_NE(writer.error().message().find("No such file or directory"), std::string::npos);
}

// The file is a pipe nobody reads: the writer thread blocks on the disk, the
// queue fills, and further lines are dropped instead of making logging wait.
TEST(LogFile, FullQueueDropsLinesInsteadOfWaiting) {
    TempDir dir;
    const auto today = log::utc_date(std::chrono::system_clock::now());
    const auto fifo = dir.path() / log::daily_file_name(today);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening the reading end without blocking lets the writer open the FIFO, and the pipe is not
    // read until later.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);

    // A queue of 8 entries is far smaller than 400 lines of 1 KiB each, so pushes start returning
    // false and are counted as dropped.
    auto writer = log::DailyFileWriter::open(dir.path(), 8);
    ASSERT_TRUE(writer.has_value());
    const std::string line(1024, 'x');
    int accepted = 0;
    for (int i = 0; i < 400; ++i) accepted += (*writer)->push(today, line) ? 1 : 0;
    EXPECT_GT((*writer)->dropped(), 0u);
    EXPECT_EQ(accepted + static_cast<int>((*writer)->dropped()), 400);

    // Drain the pipe while the guard writes what was accepted.
    std::size_t bytes = 0;
    std::thread drain([&] {
        // Clearing O_NONBLOCK makes reads wait, so the loop ends only at end of file, after the
        // guard has closed the writing end.
        fcntl(reader, F_SETFL, 0);
        char buf[65536];
        for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;) bytes += static_cast<std::size_t>(n);
    });
    { log::FileLogGuard guard(std::move(*writer)); }
    writer = fail("released");
    drain.join();
    ::close(reader);
    // Every accepted line reaches the pipe with a trailing newline, and none of the dropped lines
    // do.
    EXPECT_EQ(bytes, static_cast<std::size_t>(accepted) * (line.size() + 1));
}
