/*
 * Parses absolute URLs with libcurl's URL API into a Url of scheme, host, optional port, path,
 * query and normalized href, and maps curl's error codes onto UrlParseError. Hosts made of digits
 * and dots get an extra IPv4 check here. It also builds a URL's origin and percent-encodes text,
 * leaving only the unreserved characters letters, digits, `-`, `.`, `_` and `~` as they are.
 */
#include "framework/url.hpp"

#include <curl/curl.h>

#include <memory>

namespace tarvo::framework {

std::string_view url_parse_error_name(UrlParseError error) {
    switch (error) {
        case UrlParseError::EmptyHost:
            return "EmptyHost";
        case UrlParseError::IdnaError:
            return "IdnaError";
        case UrlParseError::InvalidPort:
            return "InvalidPort";
        case UrlParseError::InvalidIpv4Address:
            return "InvalidIpv4Address";
        case UrlParseError::InvalidIpv6Address:
            return "InvalidIpv6Address";
        case UrlParseError::InvalidDomainCharacter:
            return "InvalidDomainCharacter";
        case UrlParseError::RelativeUrlWithoutBase:
            return "RelativeUrlWithoutBase";
        case UrlParseError::RelativeUrlWithCannotBeABaseBase:
            return "RelativeUrlWithCannotBeABaseBase";
        case UrlParseError::SetHostOnCannotBeABaseUrl:
            return "SetHostOnCannotBeABaseUrl";
        case UrlParseError::Overflow:
            return "Overflow";
    }
    // Reached only for a value outside the listed enumerators.
    return "Overflow";
}

std::string Url::origin() const {
    std::string o = scheme + "://" + host;
    if (port) o += ":" + std::to_string(*port);
    return o;
}

namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::optional<std::string> get_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
    char* out = nullptr;
    // The string curl allocates is copied into a std::string and then released with curl_free, so
    // the caller owns nothing curl allocated.
    if (curl_url_get(u, part, &out, flags) != CURLUE_OK || !out) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
}

UrlParseError map_error(CURLUcode code) {
    switch (code) {
        case CURLUE_BAD_PORT_NUMBER:
            return UrlParseError::InvalidPort;
        case CURLUE_NO_HOST:
        case CURLUE_BAD_HOSTNAME:
            return UrlParseError::EmptyHost;
        case CURLUE_BAD_IPV6:
            return UrlParseError::InvalidIpv6Address;
        case CURLUE_OUT_OF_MEMORY:
            return UrlParseError::Overflow;
        case CURLUE_MALFORMED_INPUT:
        case CURLUE_BAD_SCHEME:
        case CURLUE_NO_SCHEME:
            return UrlParseError::RelativeUrlWithoutBase;
        // Any code not listed above, including curl's other host and encoding errors, is reported
        // as InvalidDomainCharacter.
        default:
            return UrlParseError::InvalidDomainCharacter;
    }
}

// libcurl accepts dotted quads with parts above 255 as host names; a URL
// parser of the web's rules refuses them, so that one check is ours.
bool bad_ipv4(const std::string& host) {
    if (host.empty() || host.find_first_not_of("0123456789.") != std::string::npos) return false;
    std::size_t start = 0;
    int parts = 0;
    while (start <= host.size()) {
        auto dot = host.find('.', start);
        auto part = host.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (!part.empty()) {
            ++parts;
            // The length test runs first, so std::stoi only ever sees at most three digits and
            // cannot go out of range.
            if (part.size() > 3 || std::stoi(part) > 255) return true;
        }
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return parts == 0 || parts > 4;
}

}  // namespace

std::expected<Url, UrlParseError> parse_absolute_url(std::string_view text) {
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u) return std::unexpected(UrlParseError::Overflow);
    const std::string input(text);
    // Without "://" the text is treated as relative; for example, "example.com/x" and "mailto:a"
    // give RelativeUrlWithoutBase before curl is asked.
    if (input.find("://") == std::string::npos)
        return std::unexpected(UrlParseError::RelativeUrlWithoutBase);
    // CURLU_NON_SUPPORT_SCHEME lets schemes unknown to curl through, and CURLU_URLENCODE
    // percent-encodes characters curl would otherwise reject.
    const auto rc = curl_url_set(u.get(), CURLUPART_URL, input.c_str(),
                                 CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE);
    if (rc != CURLUE_OK) return std::unexpected(map_error(rc));
    Url url;
    url.scheme = get_part(u.get(), CURLUPART_SCHEME).value_or("");
    url.host = get_part(u.get(), CURLUPART_HOST).value_or("");
    if (url.host.empty()) return std::unexpected(UrlParseError::EmptyHost);
    if (bad_ipv4(url.host)) return std::unexpected(UrlParseError::InvalidIpv4Address);
    // libcurl gives a port only when the URL spells one, so a default port leaves `port` empty.
    if (auto port = get_part(u.get(), CURLUPART_PORT)) url.port = std::stoi(*port);
    url.path = get_part(u.get(), CURLUPART_PATH).value_or("/");
    url.query = get_part(u.get(), CURLUPART_QUERY).value_or("");
    url.href = get_part(u.get(), CURLUPART_URL).value_or(input);
    return url;
}

std::string percent_encode(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Each byte is handled on its own, so multibyte UTF-8 is encoded byte by byte: a space becomes
    // "%20" and "é" (C3 A9) becomes "%C3%A9".
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace tarvo::framework
