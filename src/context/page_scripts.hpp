// The four page API scripts every page receives, in order.
#pragma once

#include <array>
#include <string_view>

namespace tarvo::context {

std::array<std::string_view, 4> page_scripts();

}  // namespace tarvo::context
