/*
 * Works out a new window's first content size and position from its declaration and a monitor work
 * area. Sizes are rounded to whole pixels, then shrunk to fit the area less any overflow margin.
 * The position comes from explicit x and y or from centring, and is clamped into the area when
 * overflow is prevented.
 */
#include "framework/app/initial_frame.hpp"

#include <algorithm>
#include <cmath>

namespace tarvo::framework {

namespace {

// Rounds to the nearest pixel but never below 1, so 0 or 0.4 gives 1 and 799.6 gives 800.
std::uint32_t pixels(double value) {
    return static_cast<std::uint32_t>(std::max(1.0, std::round(value)));
}

// With start 0, room 1920 and size 800 this gives 560; a window wider than the room gets a start
// before the area's.
std::int32_t centred(std::int32_t start, std::uint32_t room, std::uint32_t size) {
    return start + (static_cast<std::int32_t>(room) - static_cast<std::int32_t>(size)) / 2;
}

// The margin a window keeps from its work area's edges, if it is kept inside.
std::optional<OverflowMargin> overflow_margin(const WindowDeclaration& desc) {
    // No setting or false gives no margin, and true means a zero margin.
    if (!desc.prevent_overflow) return std::nullopt;
    if (const auto* margin = std::get_if<OverflowMargin>(&*desc.prevent_overflow)) return *margin;
    if (std::get<bool>(*desc.prevent_overflow)) return OverflowMargin{0, 0};
    return std::nullopt;
}

}  // namespace

InitialFrame initial_frame(const WindowDeclaration& desc, const PixelRect& area) {
    InitialFrame frame;
    frame.size = {pixels(desc.width), pixels(desc.height)};
    const auto margin = overflow_margin(desc);
    if (margin) {
        const auto [margin_w, margin_h] = *margin;
        // The margin is capped at the area's size so the unsigned subtraction cannot wrap; an area
        // 1920 wide with margin 100 caps the width at 1820.
        frame.size.width = std::min(
            frame.size.width,
            std::max<std::uint32_t>(1, area.size.width - std::min(margin_w, area.size.width)));
        frame.size.height = std::min(
            frame.size.height,
            std::max<std::uint32_t>(1, area.size.height - std::min(margin_h, area.size.height)));
    }
    // Both coordinates are needed; with only one, the window is centred or left to the window
    // system.
    if (desc.x && desc.y) {
        frame.position = PixelPosition{static_cast<std::int32_t>(std::lround(*desc.x)),
                                       static_cast<std::int32_t>(std::lround(*desc.y))};
    } else if (desc.center) {
        frame.position =
            PixelPosition{centred(area.position.x, area.size.width, frame.size.width),
                          centred(area.position.y, area.size.height, frame.size.height)};
    }
    if (margin && frame.position) {
        auto clamp = [](std::int32_t at, std::uint32_t size, std::int32_t start,
                        std::uint32_t room) {
            // The furthest start that keeps the far edge inside; when size exceeds room this lies
            // before start, and the max then puts the window at the area's start.
            const std::int32_t last =
                start + static_cast<std::int32_t>(room) - static_cast<std::int32_t>(size);
            return std::max(start, std::min(at, last));
        };
        frame.position->x =
            clamp(frame.position->x, frame.size.width, area.position.x, area.size.width);
        frame.position->y =
            clamp(frame.position->y, frame.size.height, area.position.y, area.size.height);
    }
    return frame;
}

}  // namespace tarvo::framework
