// The one symbol the launcher looks up in the application module.
#pragma once

// Runs the whole application: builder, plugins, context thread, event loop.
// The process ends inside it (event loop exit, hand-over, fatal stop).
extern "C" int tarvo_app_main();

namespace tarvo {

inline constexpr char APP_ENTRY_SYMBOL[] = "tarvo_app_main";

}  // namespace tarvo
