/*
 * Counts reports against a fixed limit per interval under a mutex, so admit may run on any thread;
 * the clock is read before the lock is taken.
 */
#include "framework/ipc/report_budget.hpp"

#include <algorithm>
#include <utility>

namespace tarvo::framework {

ReportBudget::ReportBudget(std::size_t limit, Clock::duration interval,
                           std::function<Clock::time_point()> now)
    : limit_(std::max<std::size_t>(limit, 1)), interval_(interval), now_(std::move(now)) {}

ReportBudget::Admission ReportBudget::admit() {
    const auto now = now_();
    std::lock_guard lock(mutex_);
    Admission admission;
    // An interval starts with the first report after the last one ended.
    if (!start_ || now - *start_ >= interval_) {
        start_ = now;
        written_ = 0;
        admission.dropped_before = std::exchange(dropped_, 0);
    }
    // Example with limit 10: calls 11 to 15 in one interval are dropped, and the first call of a
    // later interval is written with dropped_before 5.
    if (written_ < limit_) {
        ++written_;
        admission.write = true;
    } else {
        ++dropped_;
    }
    return admission;
}

}  // namespace tarvo::framework
