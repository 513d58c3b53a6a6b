/*
 * Prints a pixel position in the debug form used by log records.
 */
#include "framework/geometry.hpp"

namespace tarvo::framework {

std::string debug_position(const PixelPosition& p) {
    return "PhysicalPosition { x: " + std::to_string(p.x) + ", y: " + std::to_string(p.y) + " }";
}

}  // namespace tarvo::framework
