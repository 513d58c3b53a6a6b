// Constants the build generates from config/, icons/ and the loader build.
// Plain constant data only: the launcher links this too, and must not pull
// in the framework.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace tarvo::context::generated {

struct AssetBlob {
    std::string_view key;
    const unsigned char* data;
    std::size_t size;
};

struct HeaderConstant {
    std::string_view name, value;
};

struct SecurityConstants {
    std::optional<std::string_view> content_policy, dev_content_policy;
    bool freeze_prototype;
    bool policy_edits_disabled;
    std::span<const std::string_view> policy_edits_disabled_for;
    bool has_extra_headers;
    std::span<const HeaderConstant> extra_headers;
};

extern const AssetBlob ASSETS[];
extern const std::size_t ASSET_COUNT;
extern const std::string_view SCRIPT_HASHES[];
extern const std::size_t SCRIPT_HASH_COUNT;
extern const unsigned char ICON_RGBA[4096];

extern const std::string_view PRODUCT_NAME, VERSION, IDENTIFIER, PACKAGE_NAME, AUTHORS, DESCRIPTION;
extern const SecurityConstants SECURITY;
extern const std::string_view DEV_URL, FRONTEND_DIST;
extern const std::span<const std::string_view> ICON_FILES;
extern const std::string_view PLATFORM_ORIGIN, UPDATE_ENDPOINT, UPDATE_PUBKEY;

}  // namespace tarvo::context::generated
