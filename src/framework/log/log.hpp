// Log records: the one way every part of the program writes to the log.
// The `log` plugin installs the process-wide sink; before that, records are
// dropped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace tarvo::framework {

enum class LogSeverity { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view severity_name(LogSeverity level);

struct LogRecord {
    LogSeverity level = LogSeverity::Info;
    std::string target;
    std::string module_path;
    std::string file;
    std::uint32_t line = 0;
    std::string message;
};

// Where records go once a logger is installed.
class LogSink {
  public:
    virtual ~LogSink() = default;
    virtual LogSeverity max_level() const = 0;
    virtual void write(const LogRecord& record) = 0;
};

// Installs the process-wide sink (the log plugin does this once).
void install_log_sink(std::shared_ptr<LogSink> sink);

// True when a record of this level would be written; lets callers skip
// building a message nobody will read.
bool log_enabled(LogSeverity level);

void log_record(const LogRecord& record);

// Builds the message only when the level passes the filter.
template <class BuildMessage>
void log_lazy(LogSeverity level, std::string_view target, std::string_view file, std::uint32_t line,
              BuildMessage&& build) {
    if (!log_enabled(level)) return;
    log_record(LogRecord{level, std::string(target), std::string(target), std::string(file), line,
                         std::forward<BuildMessage>(build)()});
}

// The log file of an application: HOME/Library/Logs/<identifier>/<product>.log.
std::filesystem::path log_file_path(const std::filesystem::path& home,
                                    const std::string& identifier, const std::string& product_name);

}  // namespace tarvo::framework
