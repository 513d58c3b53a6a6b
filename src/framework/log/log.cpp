// The process-wide log sink. Reads are lock-free after installation: the sink
// is installed once, before any record is written.
#include "framework/log/log.hpp"

#include <atomic>
#include <vector>

namespace tarvo::framework {

namespace {
std::shared_ptr<LogSink>& sink_slot() {
    static auto* slot = new std::shared_ptr<LogSink>();
    return *slot;
}
std::atomic<LogSink*> current_sink{nullptr};
}  // namespace

std::string_view severity_name(LogSeverity level) {
    switch (level) {
        case LogSeverity::Error:
            return "ERROR";
        case LogSeverity::Warn:
            return "WARN";
        case LogSeverity::Info:
            return "INFO";
        case LogSeverity::Debug:
            return "DEBUG";
        case LogSeverity::Trace:
            return "TRACE";
    }
    return "TRACE";
}

void install_log_sink(std::shared_ptr<LogSink> sink) {
    // The previous sink stays alive: a record may still be going through it.
    static auto* retired = new std::vector<std::shared_ptr<LogSink>>();
    if (sink_slot()) retired->push_back(sink_slot());
    sink_slot() = std::move(sink);
    current_sink.store(sink_slot().get(), std::memory_order_release);
}

bool log_enabled(LogSeverity level) {
    auto* sink = current_sink.load(std::memory_order_acquire);
    return sink && static_cast<int>(level) <= static_cast<int>(sink->max_level());
}

void log_record(const LogRecord& record) {
    auto* sink = current_sink.load(std::memory_order_acquire);
    if (!sink || static_cast<int>(record.level) > static_cast<int>(sink->max_level())) return;
    sink->write(record);
}

std::filesystem::path log_file_path(const std::filesystem::path& home,
                                    const std::string& identifier,
                                    const std::string& product_name) {
    return home / "Library" / "Logs" / identifier / (product_name + ".log");
}

}  // namespace tarvo::framework
