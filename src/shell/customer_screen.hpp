// The customer screen: a second window on the platform's customer-screen
// page, opened whenever two or more displays are connected and placed over
// the secondary screen, closed when only one display remains.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <expected>

#include "framework/app/app.hpp"

namespace tarvo::shell {

inline constexpr auto CUSTOMER_SCREEN_SYNC_INTERVAL = std::chrono::seconds(3);
inline constexpr auto CUSTOMER_SCREEN_PLACEMENT_DELAY = std::chrono::milliseconds(120);
inline constexpr const char* CUSTOMER_SCREEN_LABEL = "customer-screen";
inline constexpr const char* CUSTOMER_SCREEN_TITLE = "Tarvo Customer Screen";

// One check: open, close or leave the customer screen. Logs its failures.
void sync_customer_screen_window(const framework::ApplicationHandle& app);

// Runs the check at once and then every three seconds, forever.
asio::awaitable<void> customer_screen_sync_loop(framework::ApplicationHandle app);

// Waits, has the main thread place the window, logs where it landed, focuses it.
asio::awaitable<void> position_customer_screen(framework::WebWindow window);

// Gives the window the whole frame of the first screen that differs from the
// main screen. Main thread only.
std::expected<void, framework::PlatformError> place_window_on_secondary_screen_macos(
    const framework::WebWindow& window);

}  // namespace tarvo::shell
