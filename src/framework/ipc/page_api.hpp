// The four page API scripts (core API, log, opener, updater), compiled in
// unchanged and given to every web view after the plugins' start scripts.
#pragma once

#include <array>
#include <string_view>

namespace tarvo::framework {

std::array<std::string_view, 4> page_api_scripts();

}  // namespace tarvo::framework
