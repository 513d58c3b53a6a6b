// Log output through spdlog sinks: one formatted line per record, written to
// standard output and then to the file, each under its own lock, the file
// flushed after every record. A failing output loses that record only.
#include "framework/log/log_plugin.hpp"

#include <pwd.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

#include "framework/app/app.hpp"

namespace tarvo::framework {

namespace {

// Standard output that notices when a write does not go through.
class CheckedStdoutSink : public spdlog::sinks::base_sink<std::mutex> {
  protected:
    // Called by spdlog's base_sink with its mutex held. It formats the record, then treats a short
    // write or a failed flush as a failure. Throwing the error lets LogOutputs::write report it
    // and go on to the next output.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t buf;
        formatter_->format(msg, buf);
        if (std::fwrite(buf.data(), 1, buf.size(), stdout) != buf.size() ||
            std::fflush(stdout) != 0) {
            // errno is saved before any further call can change it, so the thrown error carries
            // the cause of this failure.
            const int err = errno;
            // Clears the stream's error flag so the next record is tried afresh instead of failing
            // on a stale error.
            std::clearerr(stdout);
            throw spdlog::spdlog_ex("failed writing to standard output", err);
        }
    }
    void flush_() override { std::fflush(stdout); }
};

// Describes the record's level, target, module path, file and line, leaving out the message. It is
// used only in the report of a failed write.
std::string record_debug(const LogRecord& r) {
    return "Record { level: " + std::string(severity_name(r.level)) + ", target: \"" + r.target +
           "\", module_path: Some(\"" + r.module_path + "\"), file: Some(\"" + r.file +
           "\"), line: Some(" + std::to_string(r.line) + ") }";
}

// The process-wide sink installed by the plugin. log_enabled and log_record filter by max_level
// before write is called. The outputs run in order: standard output first, then the file.
class LogOutputs : public LogSink {
  public:
    LogOutputs(LogSeverity level, std::shared_ptr<spdlog::sinks::sink> file) : level_(level) {
        sinks_.push_back(std::make_shared<CheckedStdoutSink>());
        sinks_.push_back(std::move(file));
        for (auto& sink : sinks_) {
            // The pattern "%v" writes the line from format_log_line unchanged, with "\n" appended.
            // The timestamp, target and level are already in that line, so spdlog adds nothing.
            sink->set_formatter(std::make_unique<spdlog::pattern_formatter>(
                "%v", spdlog::pattern_time_type::utc, std::string("\n")));
        }
    }

    LogSeverity max_level() const override { return level_; }

    void write(const LogRecord& record) override {
        // The line is formatted once and shared by both outputs. The spdlog level passed is always
        // info, since the "%v" formatter never prints it.
        const std::string line = format_log_line(record, std::time(nullptr));
        spdlog::details::log_msg msg(spdlog::source_loc{}, record.target, spdlog::level::info,
                                     line);
        // Each output has its own try, so a failing standard output does not keep the record from
        // the file. Flushing after each record means a crash loses at most the record being
        // written.
        for (auto& sink : sinks_) {
            try {
                sink->log(msg);
                sink->flush();
            } catch (const std::exception& e) {
                // The failure is reported on stderr directly, not through the sinks, so a broken
                // output cannot fail again while reporting itself.
                std::fprintf(stderr,
                             "Error performing logging.\n\tattempted to log: %s\n\trecord: "
                             "%s\n\tlogging error: %s",
                             line.c_str(), record_debug(record).c_str(), e.what());
                std::fflush(stderr);
            }
        }
    }

  private:
    LogSeverity level_;
    std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks_;
};

// HOME is used when it is set and not empty. Otherwise the home directory comes from the password
// entry of the real user id.
std::expected<std::filesystem::path, std::string> home_directory() {
    if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir)
        return std::filesystem::path(pw->pw_dir);
    return std::unexpected(std::string("could not find the home directory"));
}

class LogPlugin : public Plugin {
  public:
    explicit LogPlugin(LogSeverity level) : level_(level) {}
    std::string_view name() const override { return "log"; }

    // The steps are: home folder, file path, then prepare_log_file (folder, size test, first
    // open), then the file sink, and only then installation. Any failure returns an io error
    // before a sink is installed, so records keep being dropped.
    std::expected<void, PlatformError> initialize(ApplicationHandle& app) override {
        auto home = home_directory();
        if (!home) return std::unexpected(PlatformError::io(home.error()));
        const auto& id = app.context().identity;
        const auto file = log_file_path(*home, id.identifier, id.product_name);
        if (auto ok = prepare_log_file(file); !ok)
            return std::unexpected(PlatformError::io(ok.error()));
        std::shared_ptr<spdlog::sinks::sink> sink;
        try {
            // The second argument false opens the file in append mode, so earlier records under
            // the size limit are kept.
            sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(file.string(), false);
        } catch (const std::exception& e) {
            return std::unexpected(PlatformError::io(e.what()));
        }
        install_log_sink(std::make_shared<LogOutputs>(level_, std::move(sink)));
        return {};
    }

  private:
    LogSeverity level_;
};

}  // namespace

PluginPtr log_plugin(LogSeverity level) { return std::make_shared<LogPlugin>(level); }

// gmtime_r gives the time in UTC, with tm_year counted from 1900 and tm_mon from 0. For example,
// when = 0 with target "app" and level Error gives "[1970-01-01][00:00:00][app][ERROR] " followed
// by the message.
std::string format_log_line(const LogRecord& record, std::time_t when) {
    std::tm tm{};
    gmtime_r(&when, &tm);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d][%02d:%02d:%02d]", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string line = stamp;
    line += "[" + record.target + "][" + std::string(severity_name(record.level)) + "] " +
            record.message;
    return line;
}

// Any failing stat of the folder, not only a missing one, leads to create_directories.
std::expected<void, std::string> prepare_log_file(const std::filesystem::path& file) {
    const auto dir = file.parent_path();
    struct stat st{};
    if (::stat(dir.c_str(), &st) != 0) {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (ec)
            return std::unexpected("cannot create log directory " + dir.string() + ": " +
                                   ec.message());
    }
    if (::stat(file.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode))
            return std::unexpected("log file " + file.string() + " is not a file");
        // Opening at the end makes tellg the file's size. A failed open or tellg gives -1, which
        // is reported with errno.
        std::ifstream probe(file, std::ios::binary | std::ios::ate);
        const auto end = probe ? static_cast<std::streamoff>(probe.tellg()) : -1;
        if (end < 0)
            return std::unexpected("cannot read log file " + file.string() + ": " +
                                   std::strerror(errno));
        const auto size = static_cast<std::uintmax_t>(end);
        // Only a file strictly over the limit is deleted: 40000 bytes is kept, 40001 is removed.
        // The size is tested only here, at start-up.
        if (size > LOG_FILE_SIZE_LIMIT) {
            std::error_code ec;
            std::filesystem::remove(file, ec);
            if (ec)
                return std::unexpected("cannot remove log file " + file.string() + ": " +
                                       ec.message());
        }
    }
    // Open once here so a file that cannot be created fails start-up now.
    std::FILE* f = std::fopen(file.c_str(), "ab");
    // Mode "ab" creates a missing file and never truncates an existing one. The handle is closed
    // at once, and the spdlog file sink opens the file again afterwards.
    if (!f)
        return std::unexpected("cannot open log file " + file.string() + ": " +
                               std::strerror(errno));
    std::fclose(f);
    return {};
}

}  // namespace tarvo::framework
