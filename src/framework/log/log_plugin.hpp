// The `log` plugin: a global level filter, standard output, and one log file
// in the user's Library/Logs/<identifier> folder, size-tested once at start.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>

#include "framework/app/plugin.hpp"
#include "framework/log/log.hpp"

namespace tarvo::framework {

inline constexpr std::uintmax_t LOG_FILE_SIZE_LIMIT = 40000;

PluginPtr log_plugin(LogSeverity level);

// "[2025-03-07][09:05:02][tarvo][INFO] message", the time in UTC.
std::string format_log_line(const LogRecord& record, std::time_t when);

// Creates the folder, deletes a file over the size limit; errors as text.
std::expected<void, std::string> prepare_log_file(const std::filesystem::path& file);

}  // namespace tarvo::framework
