// Absolute URLs, parsed by libcurl's URL API.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::framework {

enum class UrlParseError {
    EmptyHost,
    IdnaError,
    InvalidPort,
    InvalidIpv4Address,
    InvalidIpv6Address,
    InvalidDomainCharacter,
    RelativeUrlWithoutBase,
    RelativeUrlWithCannotBeABaseBase,
    SetHostOnCannotBeABaseUrl,
    Overflow,
};

std::string_view url_parse_error_name(UrlParseError error);

struct Url {
    std::string href;  // the normalised whole address
    std::string scheme;
    std::string host;
    std::optional<int> port;
    std::string path;
    std::string query;

    // scheme://host[:port], the page origin as the gate compares it.
    std::string origin() const;
    bool operator==(const Url&) const = default;
};

std::expected<Url, UrlParseError> parse_absolute_url(std::string_view text);

// Percent-escapes everything outside the unreserved set.
std::string percent_encode(std::string_view text);

}  // namespace tarvo::framework
