/*
 * Formats an operating-system error code for the fatal report, mapping common errno values to kind
 * names and quoting the system's message for the code.
 */
#include "framework/app/thread.hpp"

#include <cerrno>
#include <cstring>

#include "framework/debug.hpp"

namespace tarvo::framework {

namespace {
const char* error_kind(int code) {
    switch (code) {
        case EAGAIN:
            return "WouldBlock";
        case ENOMEM:
            return "OutOfMemory";
        // EPERM and EACCES share one kind; any code not listed is Uncategorized.
        case EPERM:
        case EACCES:
            return "PermissionDenied";
        case EINVAL:
            return "InvalidInput";
        default:
            return "Uncategorized";
    }
}
}  // namespace

std::string SystemError::debug() const {
    return "Os { code: " + std::to_string(code) + ", kind: " + error_kind(code) +
           ", message: " + debug_quote(std::strerror(code)) + " }";
}

}  // namespace tarvo::framework
