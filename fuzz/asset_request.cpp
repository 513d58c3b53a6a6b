// Requests at the app-local origin, answered from the compiled-in loader
// page. The input is the address a web view asks for; a leading "/" stands
// for the app-local origin, so mutations stay mostly on its paths.
#include <cstdlib>
#include <string>

#include "context/build_app_context.hpp"
#include "framework/assets/serve.hpp"

using namespace tarvo::framework;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto context = [] {
        auto built = tarvo::context::build_app_context();
        if (!built) std::abort();
        return std::move(*built);
    }();
    constexpr std::string_view ORIGIN = "tarvo://localhost";
    std::string url(reinterpret_cast<const char*>(data), size);
    if (url.starts_with('/')) url.insert(0, ORIGIN);

    (void)requested_asset_path(ORIGIN, url);
    const auto response = serve_app_asset(*context.assets, ORIGIN, url, ORIGIN);
    if (response.status != 200 && response.status != 500) __builtin_trap();
    return 0;
}
