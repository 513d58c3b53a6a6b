// Where a new window asks to open and how large, worked out the same way by
// every backend from its declaration and its monitor's work area.
#pragma once

#include <optional>

#include "framework/app/backend.hpp"
#include "framework/geometry.hpp"

namespace tarvo::framework {

struct InitialFrame {
    std::optional<PixelPosition> position;  // none: the window system places it
    PixelSize size;                         // the content area
};

InitialFrame initial_frame(const WindowDeclaration& declaration, const PixelRect& work_area);

}  // namespace tarvo::framework
