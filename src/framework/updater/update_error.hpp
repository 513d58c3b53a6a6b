// The one error type of the update road, and the values its kinds carry.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "framework/debug.hpp"
#include "framework/url.hpp"

namespace tarvo::framework {

// An operating-system I/O error (with errno), or one of our own with a kind
// and a text, e.g. an archive entry that would land outside its folder.
struct IoError {
    std::optional<int> os_code;
    std::string kind;     // PermissionDenied, NotFound, InvalidData, ...
    std::string message;  // strerror text, or our own text

    static IoError from_errno(int code);
    static IoError custom(std::string kind, std::string message);
    static IoError permission_denied(std::string message) {
        return custom("PermissionDenied", std::move(message));
    }
    static IoError invalid_data(std::string message) {
        return custom("InvalidData", std::move(message));
    }

    std::string text() const;
    DebugNode debug() const;
    bool operator==(const IoError&) const = default;
};

// Kind name for an errno value, as the debug form shows it.
std::string io_error_kind(int code);

// A failure of the HTTP client: setting it up, the request (connection, TLS,
// redirects), reading the body, or decoding it.
struct HttpError {
    enum class Stage { Builder, Request, Body, Decode };
    Stage stage = Stage::Request;
    std::optional<std::string> url;
    std::string message;

    std::string text() const;
    DebugNode debug() const;
    bool operator==(const HttpError&) const = default;
};

struct UpdateError {
    enum class Kind {
        EmptyEndpoints,
        Io,
        FailedToDetermineExtractPath,
        UrlParse,
        Http,
        Serialization,
        ReleaseNotFound,
        TargetNotFound,
        Network,
        Base64,
        SignatureUtf8,
        Minisign,
        InsecureTransportProtocol,
    };
    Kind kind = Kind::ReleaseNotFound;
    // Nothing, an IoError, an HttpError, a URL parse error, or a text.
    std::variant<std::monostate, IoError, HttpError, UrlParseError, std::string> value;

    static UpdateError empty_endpoints() { return {Kind::EmptyEndpoints, {}}; }
    static UpdateError io(IoError e) { return {Kind::Io, std::move(e)}; }
    static UpdateError failed_to_determine_extract_path() {
        return {Kind::FailedToDetermineExtractPath, {}};
    }
    static UpdateError url_parse(UrlParseError e) { return {Kind::UrlParse, e}; }
    static UpdateError http(HttpError e) { return {Kind::Http, std::move(e)}; }
    static UpdateError serialization(std::string why) {
        return {Kind::Serialization, std::move(why)};
    }
    static UpdateError release_not_found() { return {Kind::ReleaseNotFound, {}}; }
    static UpdateError target_not_found(std::string key) {
        return {Kind::TargetNotFound, std::move(key)};
    }
    static UpdateError network(std::string why) { return {Kind::Network, std::move(why)}; }
    static UpdateError base64(std::string why) { return {Kind::Base64, std::move(why)}; }
    static UpdateError signature_utf8(std::string b64) {
        return {Kind::SignatureUtf8, std::move(b64)};
    }
    static UpdateError minisign(std::string why) { return {Kind::Minisign, std::move(why)}; }
    static UpdateError insecure_transport_protocol() {
        return {Kind::InsecureTransportProtocol, {}};
    }

    std::string name() const;
    DebugNode debug() const;
    // One-line text, as the plugin's own records show a failure.
    std::string text() const;
    bool operator==(const UpdateError&) const = default;
};

}  // namespace tarvo::framework
