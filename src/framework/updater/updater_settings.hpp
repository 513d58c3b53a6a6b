// The `updater` entry of the plugin-settings map: endpoints and public key.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "framework/app/app_context.hpp"
#include "framework/updater/update_error.hpp"

namespace tarvo::framework {

struct UpdaterSettings {
    std::vector<std::string> endpoints;  // absolute https addresses, as written
    std::string pubkey;                  // base64 of a minisign public-key file
};

// Reads the `updater` entry: no entry gives no endpoints; otherwise
// `endpoints` must be absolute URLs, `pubkey` a text, and every endpoint
// https (InsecureTransportProtocol). Other faults are Serialization.
std::expected<UpdaterSettings, UpdateError> read_updater_settings(const PluginSettings& settings);

}  // namespace tarvo::framework
