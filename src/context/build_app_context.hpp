// Builds the application context from the compiled-in constants.
#pragma once

#include <expected>
#include <string>

#include "framework/app/app_context.hpp"

namespace tarvo::context {

// The whole context, or the debug text of the constant that failed to parse.
std::expected<framework::AppContext, std::string> build_app_context();

}  // namespace tarvo::context
