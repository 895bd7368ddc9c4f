/*
 * Installs the process's log sink. It takes the filter from HOLVEX_LOG and always adds a console
 * output. When HOLVEX_FILE_LOG is requested, it also adds a daily file in the logs folder and
 * hands that file's guard back to the caller. log::install runs only after every output is in
 * place, so a folder or file failure returns with no sink installed.
 */
#include "main/logging.hpp"

#include <cstdlib>
#include <memory>

#include "core/compact.hpp"
#include "core/log_filter.hpp"
#include "util.hpp"

namespace holvex_desktop::main {

namespace log = holvex::core::log;
using holvex::core::Result;

namespace {

bool file_log_requested() {
    const char* value = std::getenv(file_log_variable);
    // An empty value, or one that is not valid UTF-8, leaves the file log off.
    return value && *value && holvex::core::is_valid_utf8(value);
}

}  // namespace

holvex::core::awaitable<Result<std::optional<log::FileLogGuard>>> init_logging() {
    auto config = std::make_shared<log::SinkConfig>();
    config->filter = std::make_shared<log::LogFilter>(log::LogFilter::from_variable(std::getenv(log_filter_variable)));
    config->outputs.push_back(std::make_shared<log::ConsoleOutput>());

    std::optional<log::FileLogGuard> guard;
    if (file_log_requested()) {
        const auto dir = util::logs_dir();
        // Its lines carry hosts, users and links: the folder is the user's alone.
        auto create = util::create_private_dir(dir);
        HOLVEX_CO_TRY_VOID(co_await std::move(create));
        auto writer = log::DailyFileWriter::open(dir);
        if (!writer) co_return holvex::core::fail(std::move(writer).error().context("could not open the log file"));
        config->outputs.push_back(std::make_shared<log::FileOutput>(*writer));
        // The guard takes the writer only after the FileOutput has been built from it.
        guard.emplace(std::move(*writer));
    }
    log::install(std::move(config));
    co_return guard;
}

}  // namespace holvex_desktop::main
