// The package signature check with stranger-made signature and key files.
// The input is a signature file, optionally followed by a zero byte and a
// public-key file; without one the test key checks it. The seeds sign
// PACKAGE with the test key, so mutations reach every step of the check.
#include <sodium.h>

#include <string>
#include <string_view>

#include "framework/updater/signature.hpp"

using namespace tarvo::framework;

namespace {

constexpr std::string_view PACKAGE = "tarvo fuzz package\n";
constexpr std::string_view TEST_KEY =
    "untrusted comment: minisign public key 7FB2F04F3BFC4695\n"
    "RWSVRvw7T/CyfxJWie21e1yTDKRpV4hYe1l8fpfpt9CxhTlRleORqhbL\n";

std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();  // the terminating zero
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    (void)decode_base64(input);

    const auto zero = input.find('\0');
    const auto signature = input.substr(0, zero);
    const auto key = zero == std::string_view::npos ? TEST_KEY : input.substr(zero + 1);
    const PackageBuffer package(
        std::span(reinterpret_cast<const std::uint8_t*>(PACKAGE.data()), PACKAGE.size()));
    (void)verify_update_signature(package, base64(signature), base64(key));
    return 0;
}
