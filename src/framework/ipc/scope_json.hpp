// Scope values to and from JSON: the build tool reads them from the catalogue
// files and writes them into the generated data as JSON text.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "framework/ipc/permissions.hpp"

namespace tarvo::framework {

std::expected<ScopeValue, std::string> scope_value_from_json(const nlohmann::json& json);
nlohmann::json scope_value_to_json(const ScopeValue& value);

// A JSON array of scope values, as the generated data holds them.
std::expected<std::vector<ScopeValue>, std::string> scope_list_from_json_text(
    std::string_view text);
std::string scope_list_to_json_text(const std::vector<ScopeValue>& values);

}  // namespace tarvo::framework
