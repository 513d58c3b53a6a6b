// Whether a page counts as the application's own: decided from the web
// view's address, never from anything the page sent.
#pragma once

#include <string_view>

#include "framework/ipc/permissions.hpp"

namespace tarvo::framework {

// Local when the address has the app-local origin's scheme and host, or the
// scheme, host and port of `frontend_url`, the front end's address (empty
// when the front end is compiled in from a directory).
PageOrigin page_origin(std::string_view page_url, std::string_view app_origin,
                       std::string_view frontend_url);

}  // namespace tarvo::framework
