// Marks on the road from exec to the platform page, for the start-up
// benchmark's timeline. Only a build configured with TARVO_STARTUP_TRACE
// writes them (to standard error, wall clock in microseconds, so they line up
// with the timestamps of the servers the benchmark runs); in every other
// build a mark compiles to nothing.
#pragma once

#include <string_view>

#ifdef TARVO_STARTUP_TRACE
#include <time.h>
#include <unistd.h>

#include <cstdio>
#endif

namespace tarvo::trace {

#ifdef TARVO_STARTUP_TRACE
inline void mark(std::string_view what, std::string_view detail = {}) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    char line[512];
    const int length = std::snprintf(
        line, sizeof line, "startup-trace %lld.%06ld %.*s %.*s\n",
        static_cast<long long>(now.tv_sec), now.tv_nsec / 1000, static_cast<int>(what.size()),
        what.data(), static_cast<int>(detail.size() > 300 ? 300 : detail.size()), detail.data());
    // One write per mark, so marks from several threads never interleave.
    if (length > 0)
        (void)!::write(2, line,
                       static_cast<std::size_t>(length) < sizeof line ? length : sizeof line - 1);
}
#else
inline void mark(std::string_view, std::string_view = {}) {}
#endif

}  // namespace tarvo::trace
