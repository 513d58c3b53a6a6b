// The shell's own records: target `tarvo`, file `src/main`, and the source
// line each record has always carried, so log readers can tell them apart.
#pragma once

#include <cstdint>

#include "framework/log/log.hpp"

namespace tarvo::shell {

inline constexpr const char* LOG_TARGET = "tarvo";
inline constexpr const char* LOG_FILE = "src/main";

namespace log_line {
inline constexpr std::uint32_t NO_SECONDARY_SCREEN = 73;
inline constexpr std::uint32_t ENUMERATE_MONITORS_FAILED = 135;
inline constexpr std::uint32_t SECOND_DISPLAY_DETECTED = 168;
inline constexpr std::uint32_t INVALID_CUSTOMER_SCREEN_URL = 176;
inline constexpr std::uint32_t OPEN_CUSTOMER_SCREEN_FAILED = 194;
inline constexpr std::uint32_t NATIVE_PLACEMENT_FAILED = 218;
inline constexpr std::uint32_t CUSTOMER_SCREEN_PLACED = 233;
inline constexpr std::uint32_t UPDATER_FAILED = 277;
inline constexpr std::uint32_t CHECKING_FOR_UPDATES = 315;
inline constexpr std::uint32_t DOWNLOADED = 322;
inline constexpr std::uint32_t DOWNLOAD_FINISHED = 325;
inline constexpr std::uint32_t UPDATE_INSTALLED = 330;
}  // namespace log_line

// Logs a shell record; `build` makes the message only if the level passes.
template <class BuildMessage>
void shell_log(framework::LogSeverity level, std::uint32_t line, BuildMessage&& build) {
    framework::log_lazy(level, LOG_TARGET, LOG_FILE, line, std::forward<BuildMessage>(build));
}

}  // namespace tarvo::shell
