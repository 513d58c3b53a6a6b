// The screens as the customer-screen placement sees them: the one role of the
// window system the shell uses directly, on the main thread only.
#pragma once

#include <expected>
#include <optional>
#include <vector>

#include "framework/error.hpp"
#include "framework/geometry.hpp"

namespace tarvo::framework {

// An opaque native window as the placement sees it.
struct NativeWindow {
    void* handle = nullptr;
};

// The main screen, the ordered screen list, and giving a native window a
// screen's whole frame.
class ScreenSource {
  public:
    virtual ~ScreenSource() = default;

    // The main screen is the one the user works on: that of the focused
    // window. The window being placed never counts: a window manager may have
    // put a new window on any display and focused it before it is placed.
    // Without another focused window of ours, the display of another window
    // of ours stands in, then the primary display where the window system
    // names one.
    virtual std::optional<ScreenFrame> main_screen(NativeWindow placing) = 0;
    virtual std::vector<ScreenFrame> screens() = 0;
    virtual std::expected<void, PlatformError> set_frame(NativeWindow window,
                                                         const ScreenFrame& frame) = 0;
};

}  // namespace tarvo::framework
