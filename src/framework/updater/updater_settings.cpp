/*
 * Validates the `updater` entry of the plugin settings in a fixed order: the object's type, each
 * endpoint as an absolute URL, then the required `pubkey` text, and only after all that the https
 * rule. The first fault found is returned, so a list holding both a malformed URL and an http one
 * reports Serialization, not InsecureTransportProtocol.
 */
#include "framework/updater/updater_settings.hpp"

#include <nlohmann/json.hpp>

#include "framework/url.hpp"

namespace tarvo::framework {

std::expected<UpdaterSettings, UpdateError> read_updater_settings(const PluginSettings& settings) {
    auto invalid = [](std::string why) {
        return std::unexpected(UpdateError::serialization(std::move(why)));
    };
    UpdaterSettings out;
    const auto entry = settings.find("updater");
    // A missing or null entry yields default settings, with no endpoints and an empty key;
    // `pubkey` is only required once an entry exists.
    if (entry == settings.end() || entry->second.is_null()) return out;
    const auto& value = entry->second;
    if (!value.is_object())
        return invalid("invalid type: " + std::string(value.type_name()) +
                       ", expected the updater settings object");

    if (auto it = value.find("endpoints"); it != value.end() && !it->is_null()) {
        if (!it->is_array())
            return invalid("invalid type: " + std::string(it->type_name()) +
                           ", expected a list of URLs for `endpoints`");
        for (const auto& item : *it) {
            if (!item.is_string())
                return invalid("invalid type: " + std::string(item.type_name()) +
                               ", expected a URL in `endpoints`");
            auto url = parse_absolute_url(item.get_ref<const std::string&>());
            if (!url)
                return invalid("invalid value in `endpoints`: " +
                               std::string(url_parse_error_name(url.error())));
            // The endpoint is stored exactly as written, not in curl's normalized href.
            out.endpoints.push_back(item.get<std::string>());
        }
    }
    const auto key = value.find("pubkey");
    if (key == value.end()) return invalid("missing field `pubkey`");
    if (!key->is_string())
        return invalid("invalid type: " + std::string(key->type_name()) +
                       ", expected a string for `pubkey`");
    out.pubkey = key->get<std::string>();

    // Plain http is allowed only by a key this program never sets.
    for (const auto& endpoint : out.endpoints)
        if (parse_absolute_url(endpoint)->scheme != "https")
            return std::unexpected(UpdateError::insecure_transport_protocol());
    return out;
}

}  // namespace tarvo::framework
