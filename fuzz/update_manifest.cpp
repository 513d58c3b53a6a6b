// The update server's answer: JSON text read as a manifest, then the package
// this build would take from it.
#include <nlohmann/json.hpp>

#include "framework/updater/manifest.hpp"

using namespace tarvo::framework;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto value = nlohmann::json::parse(data, data + size, nullptr, false);
    if (value.is_discarded()) return 0;
    const auto manifest = read_update_manifest(value);
    if (!manifest) return 0;
    for (const char* key : {"linux-x86_64", "darwin-aarch64", ""}) {
        const auto package = choose_package(*manifest, key);
        if (package && package->url.href.empty()) __builtin_trap();
    }
    return 0;
}
