/*
 * Hands the context the framework's four page API scripts unchanged.
 */
#include "context/page_scripts.hpp"

#include "framework/ipc/page_api.hpp"

namespace tarvo::context {

std::array<std::string_view, 4> page_scripts() { return framework::page_api_scripts(); }

}  // namespace tarvo::context
