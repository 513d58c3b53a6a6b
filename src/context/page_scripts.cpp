#include "context/page_scripts.hpp"

namespace tarvo::context {

std::array<std::string_view, 4> page_scripts() { return {}; }

}  // namespace tarvo::context
