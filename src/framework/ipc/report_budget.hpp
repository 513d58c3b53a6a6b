// A bound on reports that somebody else can provoke at will, such as a page
// posting calls in a loop: a fixed number per interval is written, the rest
// are only counted, and the count is told with the first report of the next
// interval.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>

namespace tarvo::framework {

class ReportBudget {
  public:
    using Clock = std::chrono::steady_clock;

    // `limit` is at least 1; `now` is the clock, replaceable for tests.
    ReportBudget(std::size_t limit, Clock::duration interval,
                 std::function<Clock::time_point()> now = &Clock::now);

    struct Admission {
        bool write = false;              // this report is written
        std::size_t dropped_before = 0;  // reports left out in the intervals before; to tell first
    };
    // Any thread.
    Admission admit();

  private:
    std::mutex mutex_;
    std::size_t limit_;
    Clock::duration interval_;
    std::function<Clock::time_point()> now_;
    std::optional<Clock::time_point> start_;  // of the current interval
    std::size_t written_ = 0;
    std::size_t dropped_ = 0;
};

}  // namespace tarvo::framework
