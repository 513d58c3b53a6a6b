// Displays and window geometry in physical pixels.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tarvo::framework {

struct PixelPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const PixelPosition&) const = default;
};

struct PixelSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PixelSize&) const = default;
};

struct PixelRect {
    PixelPosition position;
    PixelSize size;
    bool operator==(const PixelRect&) const = default;
};

struct MonitorInfo {
    std::optional<std::string> name;
    PixelSize size;
    PixelPosition position;
    PixelRect work_area;
    double scale_factor = 1.0;
    bool operator==(const MonitorInfo&) const = default;
};

// "PhysicalPosition { x: 1920, y: 0 }"
std::string debug_position(const PixelPosition& position);

// A screen frame as the placement compares them: origin and size as doubles,
// compared for exact equality.
struct ScreenFrame {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const ScreenFrame&) const = default;
};

}  // namespace tarvo::framework
