#pragma once

// The process's log sink: JSON lines on standard output always, the daily
// file in the logs folder on request.

#include <optional>

#include "core/error.hpp"
#include "core/log_file.hpp"
#include "core/runtime.hpp"

namespace holvex_desktop::main {

// The variable holding the log filter; unset or invalid gives warn for everything.
inline constexpr const char* log_filter_variable = "HOLVEX_LOG";
// Set and not empty: the daily file log is on.
inline constexpr const char* file_log_variable = "HOLVEX_FILE_LOG";

// Installs the sink. With the file log on, the guard keeps its writer
// thread; dropping it writes what is queued. Fails when the logs folder
// cannot be created or the first file cannot be opened.
holvex::core::awaitable<holvex::core::Result<std::optional<holvex::core::log::FileLogGuard>>> init_logging();

}  // namespace holvex_desktop::main
