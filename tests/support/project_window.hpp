// Window `main` as config/app.json declares it: six values set, every other
// field the framework's default.
#pragma once

#include "framework/app/window_declaration.hpp"

namespace tarvo::test_support {

inline framework::WindowDeclaration project_main_window() {
    framework::WindowDeclaration w;
    w.title = "Tarvo";
    w.width = 1024;
    w.height = 768;
    w.min_width = 800;
    w.min_height = 600;
    w.devtools = false;
    return w;
}

}  // namespace tarvo::test_support
