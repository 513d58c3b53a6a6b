// The declaration of window `main`, written by the build from
// config/app.json as the framework's own record (tools/gen_context).
#pragma once

#include "framework/app/window_declaration.hpp"

namespace tarvo::context::generated {

framework::WindowDeclaration main_window();

}  // namespace tarvo::context::generated
