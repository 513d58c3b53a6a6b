// The framework's error value. Every window and application operation that
// can fail returns one; the shell only logs it in its debug form.
#pragma once

#include <string>
#include <vector>

#include "framework/debug.hpp"

namespace tarvo::framework {

struct PlatformError {
    enum class Kind {
        RawHandleError,          // no native handle can be had (reason in detail)
        InvalidWindowHandle,     // the handle is not one this backend knows
        FailedToReceiveMessage,  // the main thread did not answer, or wrong thread
        WindowNotFound,          // the window behind a handle is gone
        WindowLabelAlreadyExists,
        CreateWindow,  // the native window could not be made
        InvalidIcon,
        InvalidUrl,
        Setup,    // a setup step or plugin failed (text in detail)
        Runtime,  // the backend reported a failure (text in detail)
        Io,
    };
    Kind kind = Kind::Runtime;
    std::string detail;  // content of the variant, empty for those without

    static PlatformError raw_handle_unavailable() { return {Kind::RawHandleError, "Unavailable"}; }
    static PlatformError invalid_window_handle() { return {Kind::InvalidWindowHandle, {}}; }
    static PlatformError failed_to_receive_message() { return {Kind::FailedToReceiveMessage, {}}; }
    static PlatformError window_not_found() { return {Kind::WindowNotFound, {}}; }
    static PlatformError label_taken(std::string label) {
        return {Kind::WindowLabelAlreadyExists, std::move(label)};
    }
    static PlatformError create_window(std::string why) {
        return {Kind::CreateWindow, std::move(why)};
    }
    static PlatformError invalid_icon(std::string why) {
        return {Kind::InvalidIcon, std::move(why)};
    }
    static PlatformError setup(std::string why) { return {Kind::Setup, std::move(why)}; }
    static PlatformError runtime(std::string why) { return {Kind::Runtime, std::move(why)}; }
    static PlatformError io(std::string why) { return {Kind::Io, std::move(why)}; }

    // The variant's name as the debug form shows it.
    std::string name() const;
    DebugNode debug() const;
    // One-line human text, as a fatal start-up report shows it.
    std::string text() const;

    bool operator==(const PlatformError&) const = default;
};

}  // namespace tarvo::framework
