// Addresses of the Tarvo web platform, fixed when the program is built.
#pragma once

#include <string_view>

#ifndef TARVO_PLATFORM_ORIGIN
#error "TARVO_PLATFORM_ORIGIN must be set by the build"
#endif

namespace tarvo::shell {

inline constexpr std::string_view PLATFORM_ORIGIN = TARVO_PLATFORM_ORIGIN;
inline constexpr std::string_view PLATFORM_MAIN_URL = TARVO_PLATFORM_ORIGIN "/main";
inline constexpr std::string_view CUSTOMER_SCREEN_URL =
    TARVO_PLATFORM_ORIGIN "/device/screen/customer/index";
inline constexpr std::string_view PLATFORM_QUERY = "d=2";
inline constexpr std::string_view LOADER_FALLBACK_URL = TARVO_PLATFORM_ORIGIN "/main?d=1";

}  // namespace tarvo::shell
