// Constants the build generates from config/, icons/ and the loader build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarvo::context::generated {

struct AssetBlob {
    std::string_view key;
    const unsigned char* data;
    std::size_t size;
};

extern const AssetBlob ASSETS[];
extern const std::size_t ASSET_COUNT;
extern const std::string_view SCRIPT_HASHES[];
extern const std::size_t SCRIPT_HASH_COUNT;
extern const unsigned char ICON_RGBA[4096];

extern const std::string_view PRODUCT_NAME, VERSION, IDENTIFIER, PACKAGE_NAME, AUTHORS, DESCRIPTION;
extern const std::string_view WINDOW_LABEL, WINDOW_URL, WINDOW_TITLE;
extern const double WINDOW_WIDTH, WINDOW_HEIGHT, WINDOW_MIN_WIDTH, WINDOW_MIN_HEIGHT;
extern const bool WINDOW_DEVTOOLS;
extern const std::string_view DEV_URL, FRONTEND_DIST;
extern const std::string_view ICON_FILES[5];
extern const std::string_view PLATFORM_ORIGIN, UPDATE_ENDPOINT, UPDATE_PUBKEY;

}  // namespace tarvo::context::generated
