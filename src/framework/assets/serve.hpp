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

// Pages get the policy's Content-Security-Policy, completed with the page's
// hash sources, and every answer the policy's extra headers.
AssetResponse serve_app_asset(const AssetTable& table, std::string_view app_origin,
                              std::string_view request_url, std::string_view opener_origin,
                              const SecurityPolicy& policy = {});

// `policy` with `hashes` added to the directives they belong to, as far as
// the policy lets the framework edit it.
std::string complete_content_policy(std::string_view policy, const std::vector<HashSource>& hashes,
                                    const SecurityPolicy& settings);

}  // namespace tarvo::framework
