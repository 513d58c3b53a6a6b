// Whether a page counts as the application's own: decided from the web
// view's address, never from anything the page sent.
#pragma once

#include <optional>
#include <string_view>

#include "framework/app/app_context.hpp"
#include "framework/ipc/permissions.hpp"

namespace tarvo::framework {

// Local when the address has the app-local origin's scheme and host, or the
// scheme, host and port of the front end's address (only when the front end
// is served from an address rather than compiled in from a directory).
PageOrigin page_origin(std::string_view page_url, std::string_view app_origin,
                       const std::optional<FrontendDist>& frontend);

}  // namespace tarvo::framework
