// Answers requests at the app-local origin from the compiled-in asset table.
#pragma once

#include <string>
#include <string_view>

#include "framework/app/app_context.hpp"
#include "framework/app/backend.hpp"

namespace tarvo::framework {

// The requested path of an address: query and fragment cut, origin removed,
// one trailing "/" dropped, percent-decoded, "index.html" when empty.
std::string requested_asset_path(std::string_view app_origin, std::string_view request_url);

// The content type from the body's signature first, the path's extension second.
std::string asset_content_type(std::string_view requested_path, std::span<const std::uint8_t> body);

AssetResponse serve_app_asset(const AssetTable& table, std::string_view app_origin,
                              std::string_view request_url, std::string_view opener_origin);

}  // namespace tarvo::framework
