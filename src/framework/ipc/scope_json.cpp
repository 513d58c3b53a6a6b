/*
 * Converts between nlohmann JSON values and ScopeValue by recursing through arrays and objects.
 * The first failing element stops the whole conversion, and its message is passed up unchanged.
 * The text form always holds a top-level JSON array.
 */
#include "framework/ipc/scope_json.hpp"

namespace tarvo::framework {

std::expected<ScopeValue, std::string> scope_value_from_json(const nlohmann::json& json) {
    using Type = nlohmann::json::value_t;
    switch (json.type()) {
        case Type::null:
            return ScopeValue{nullptr};
        case Type::boolean:
            return ScopeValue{json.get<bool>()};
        // All three number kinds become double. An integer therefore comes back from
        // scope_value_to_json as a floating-point number, and integers above 2^53 lose precision.
        case Type::number_integer:
        case Type::number_unsigned:
        case Type::number_float:
            return ScopeValue{json.get<double>()};
        case Type::string:
            return ScopeValue{json.get<std::string>()};
        case Type::array: {
            ScopeValue::List list;
            for (const auto& item : json) {
                auto value = scope_value_from_json(item);
                // Returns the failed expected as it is, so the caller sees the innermost element's
                // message.
                if (!value) return value;
                list.push_back(std::move(*value));
            }
            return ScopeValue{std::move(list)};
        }
        case Type::object: {
            ScopeValue::Map map;
            for (const auto& [key, item] : json.items()) {
                auto value = scope_value_from_json(item);
                if (!value) return value;
                // JSON object keys arrive unique, so emplace never collides. ScopeValue::Map then
                // holds them in byte order, whatever order the text gave.
                map.emplace(key, std::move(*value));
            }
            return ScopeValue{std::move(map)};
        }
        // Reached by binary and discarded values; the message carries the value's dumped text.
        default:
            return std::unexpected("unsupported scope value " + json.dump());
    }
}

nlohmann::json scope_value_to_json(const ScopeValue& value) {
    return std::visit(
        [](const auto& v) -> nlohmann::json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, ScopeValue::List>) {
                auto out = nlohmann::json::array();
                for (const auto& item : v) out.push_back(scope_value_to_json(item));
                return out;
            } else if constexpr (std::is_same_v<T, ScopeValue::Map>) {
                auto out = nlohmann::json::object();
                for (const auto& [key, item] : v) out[key] = scope_value_to_json(item);
                return out;
            } else {
                // The remaining alternatives are null, bool, double and string, each of which
                // nlohmann converts directly.
                return nlohmann::json(v);
            }
        },
        value.value);
}

std::expected<std::vector<ScopeValue>, std::string> scope_list_from_json_text(
    std::string_view text) {
    // With exceptions turned off, bad text yields a discarded value instead of throwing. A valid
    // scalar or object at the top is rejected the same way.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_array())
        return std::unexpected("scope list is not a JSON array");
    std::vector<ScopeValue> out;
    for (const auto& item : json) {
        auto value = scope_value_from_json(item);
        if (!value) return std::unexpected(value.error());
        out.push_back(std::move(*value));
    }
    return out;
}

std::string scope_list_to_json_text(const std::vector<ScopeValue>& values) {
    auto out = nlohmann::json::array();
    for (const auto& value : values) out.push_back(scope_value_to_json(value));
    // Compact dump with no whitespace; map keys are written in the Map's byte order.
    return out.dump();
}

}  // namespace tarvo::framework
