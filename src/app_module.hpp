// The one symbol the launcher looks up in the application module.
#pragma once

#include "framework/single_instance/hand_over.hpp"

// Runs the whole application: builder, plugins, context thread, event loop.
// The process ends inside it (event loop exit, hand-over, fatal stop).
// `earlier` is how the launcher's hand-over failed.
extern "C" int tarvo_app_main(const tarvo::framework::single_instance::LauncherHandOver* earlier);

namespace tarvo {

inline constexpr char APP_ENTRY_SYMBOL[] = "tarvo_app_main";

}  // namespace tarvo
