// The package signature check: minisign signatures, verified with libsodium.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/updater/package_buffer.hpp"
#include "framework/updater/update_error.hpp"

namespace tarvo::framework {

// Checks `data` against `signature_b64` (base64 of a minisign signature
// file) with `pubkey_b64` (base64 of a minisign public-key file): key id,
// the signature over the data (hashed or legacy), then the global signature
// over the signature and its trusted comment.
std::expected<void, UpdateError> verify_update_signature(const PackageBuffer& data,
                                                         std::string_view signature_b64,
                                                         std::string_view pubkey_b64);

// Standard base64 with padding required; the error is the decoder's text.
std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text);

bool is_valid_utf8(std::span<const std::uint8_t> bytes);

}  // namespace tarvo::framework
