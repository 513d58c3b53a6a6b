#include "framework/app/initial_frame.hpp"

#include <algorithm>
#include <cmath>

namespace tarvo::framework {

namespace {

std::uint32_t pixels(std::optional<double> value, std::uint32_t fallback) {
    return value ? static_cast<std::uint32_t>(std::max(1.0, std::round(*value))) : fallback;
}

std::int32_t centred(std::int32_t start, std::uint32_t room, std::uint32_t size) {
    return start + (static_cast<std::int32_t>(room) - static_cast<std::int32_t>(size)) / 2;
}

}  // namespace

InitialFrame initial_frame(const NativeWindowSpec& desc, const PixelRect& area) {
    InitialFrame frame;
    frame.size = {pixels(desc.width, 800), pixels(desc.height, 600)};
    if (desc.prevent_overflow) {
        const auto [margin_w, margin_h] = *desc.prevent_overflow;
        frame.size.width = std::min(frame.size.width, std::max<std::uint32_t>(1, area.size.width - std::min(margin_w, area.size.width)));
        frame.size.height = std::min(frame.size.height, std::max<std::uint32_t>(1, area.size.height - std::min(margin_h, area.size.height)));
    }
    if (desc.x && desc.y) {
        frame.position = PixelPosition{static_cast<std::int32_t>(std::lround(*desc.x)),
                                       static_cast<std::int32_t>(std::lround(*desc.y))};
    } else if (desc.center) {
        frame.position = PixelPosition{centred(area.position.x, area.size.width, frame.size.width),
                                       centred(area.position.y, area.size.height, frame.size.height)};
    }
    if (desc.prevent_overflow && frame.position) {
        auto clamp = [](std::int32_t at, std::uint32_t size, std::int32_t start, std::uint32_t room) {
            const std::int32_t last = start + static_cast<std::int32_t>(room) - static_cast<std::int32_t>(size);
            return std::max(start, std::min(at, last));
        };
        frame.position->x = clamp(frame.position->x, frame.size.width, area.position.x, area.size.width);
        frame.position->y = clamp(frame.position->y, frame.size.height, area.position.y, area.size.height);
    }
    return frame;
}

}  // namespace tarvo::framework
