// Collects log records in memory so a test can read what was written.
#pragma once

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/log/log.hpp"

namespace tarvo::test_support {

// Records pile up in memory until the object is destroyed, and nothing in this class ever clears
// them.
class CaptureLog : public framework::LogSink {
  public:
    // The returned pointer is how the test reads what was logged, so the test must keep it.
    static std::shared_ptr<CaptureLog> install() {
        auto sink = std::make_shared<CaptureLog>();
        framework::install_log_sink(sink);
        return sink;
    }
    framework::LogSeverity max_level() const override { return framework::LogSeverity::Info; }
    void write(const framework::LogRecord& r) override {
        std::lock_guard lock(mutex_);
        records_.push_back(r);
    }
    // Returns a copy taken under the lock, so a test can walk the result while other threads keep
    // calling write.
    std::vector<framework::LogRecord> records() const {
        std::lock_guard lock(mutex_);
        return records_;
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& r : records()) out.push_back(r.message);
        return out;
    }
    // Waits (bounded) until `n` records exist.
    bool wait_for(std::size_t n,
                  std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) const {
        // Checks every 5 ms, so the default 3000 ms limit allows about 600 checks; the last check
        // after the loop catches a record that arrived during the final sleep.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (records().size() >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return records().size() >= n;
    }

  private:
    // Mutable so that the const readers can still lock it.
    mutable std::mutex mutex_;
    std::vector<framework::LogRecord> records_;
};

}  // namespace tarvo::test_support
