/*
 * Gives each PlatformError kind three outputs: the variant name, a debug node built for the shared
 * printer, and one line of human text. The three switches are separate, and each has its own
 * fallback: name() returns "Runtime", debug() makes a quoted tuple, and text() returns the bare
 * detail.
 */
#include "framework/error.hpp"

namespace tarvo::framework {

std::string PlatformError::name() const {
    switch (kind) {
        case Kind::RawHandleError:
            return "RawHandleError";
        case Kind::InvalidWindowHandle:
            return "InvalidWindowHandle";
        case Kind::FailedToReceiveMessage:
            return "FailedToReceiveMessage";
        case Kind::WindowNotFound:
            return "WindowNotFound";
        case Kind::WindowLabelAlreadyExists:
            return "WindowLabelAlreadyExists";
        case Kind::CreateWindow:
            return "CreateWindow";
        case Kind::InvalidIcon:
            return "InvalidIcon";
        case Kind::InvalidUrl:
            return "InvalidUrl";
        case Kind::Setup:
            return "Setup";
        case Kind::Runtime:
            return "Runtime";
        case Kind::Io:
            return "Io";
    }
    // Reached only when kind holds a value outside the enumerators; such a value is named as a
    // runtime error.
    return "Runtime";
}

DebugNode PlatformError::debug() const {
    switch (kind) {
        // These variants carry no detail, so they print as a bare name such as WindowNotFound.
        case Kind::InvalidWindowHandle:
        case Kind::FailedToReceiveMessage:
        case Kind::WindowNotFound:
            return DebugNode::unit(name());
        case Kind::RawHandleError:
            // The reason is itself a bare variant name.
            return DebugNode::tuple(name(), {DebugNode::leaf(detail)});
        // The detail is quoted, so runtime("boom") prints as Runtime( / four spaces and "boom", /
        // ) over three lines.
        default:
            return DebugNode::tuple(name(), {DebugNode::text(detail)});
    }
}

std::string PlatformError::text() const {
    switch (kind) {
        case Kind::RawHandleError:
            return "the native window handle is unavailable: " + detail;
        case Kind::InvalidWindowHandle:
            return "unexpected native window handle";
        case Kind::FailedToReceiveMessage:
            return "failed to receive message from the main thread";
        case Kind::WindowNotFound:
            return "window not found";
        case Kind::WindowLabelAlreadyExists:
            return "a window with label `" + detail + "` already exists";
        case Kind::CreateWindow:
            return "failed to create window: " + detail;
        case Kind::InvalidIcon:
            return "invalid icon: " + detail;
        case Kind::InvalidUrl:
            return "invalid url: " + detail;
        // Setup, Runtime and Io errors show their detail alone, with no prefix.
        default:
            return detail;
    }
}

}  // namespace tarvo::framework
