/*
 * Renders update errors in two forms: a one-line text for the plugin's records and a DebugNode
 * tree. UpdateError::text and debug hand off to IoError and HttpError for the values they carry.
 * UpdateError::name gives the kind's word, which is also the last fallback for text.
 */
#include "framework/updater/update_error.hpp"

#include <cerrno>
#include <cstring>

namespace tarvo::framework {

// EACCES and EPERM both give "PermissionDenied"; any errno not listed gives "Other".
std::string io_error_kind(int code) {
    switch (code) {
        case ENOENT:
            return "NotFound";
        case EACCES:
        case EPERM:
            return "PermissionDenied";
        case EEXIST:
            return "AlreadyExists";
        case ENOTEMPTY:
            return "DirectoryNotEmpty";
        case ENOTDIR:
            return "NotADirectory";
        case EISDIR:
            return "IsADirectory";
        case EXDEV:
            return "CrossesDevices";
        case ENOSPC:
            return "StorageFull";
        case EROFS:
            return "ReadOnlyFilesystem";
        case EBUSY:
            return "ResourceBusy";
        case EINVAL:
            return "InvalidInput";
        case ELOOP:
            return "FilesystemLoop";
        case ENAMETOOLONG:
            return "InvalidFilename";
        case ENOMEM:
            return "OutOfMemory";
        case EINTR:
            return "Interrupted";
        default:
            return "Other";
    }
}

// The kind comes from io_error_kind and the message from strerror, so the text follows the C
// library's wording.
IoError IoError::from_errno(int code) { return {code, io_error_kind(code), std::strerror(code)}; }

IoError IoError::custom(std::string kind, std::string message) {
    return {std::nullopt, std::move(kind), std::move(message)};
}

// An OS error appends its code, e.g. message M with code 13 gives "M (os error 13)"; a custom
// error is its message alone.
std::string IoError::text() const {
    if (os_code) return message + " (os error " + std::to_string(*os_code) + ")";
    return message;
}

// OS errors become an "Os" record with code, kind and message. Custom errors become a "Custom"
// record whose text field is named "error".
DebugNode IoError::debug() const {
    if (os_code)
        return DebugNode::record("Os", {{"code", DebugNode::leaf(std::to_string(*os_code))},
                                        {"kind", DebugNode::leaf(kind)},
                                        {"message", DebugNode::text(message)}});
    return DebugNode::record(
        "Custom", {{"kind", DebugNode::leaf(kind)}, {"error", DebugNode::text(message)}});
}

namespace {

// The return after the switch is reached only for a value outside the four stages.
const char* stage_name(HttpError::Stage stage) {
    switch (stage) {
        case HttpError::Stage::Builder:
            return "Builder";
        case HttpError::Stage::Request:
            return "Request";
        case HttpError::Stage::Body:
            return "Body";
        case HttpError::Stage::Decode:
            return "Decode";
    }
    return "Request";
}

}  // namespace

// The text is the stage phrase, then " for <url>" when a URL is known, then ": " and the message.
// For example, a Body failure without a URL gives "failed to read the response body: <message>".
std::string HttpError::text() const {
    std::string out;
    switch (stage) {
        case Stage::Builder:
            out = "could not set up the HTTP client";
            break;
        case Stage::Request:
            out = "request failed";
            break;
        case Stage::Body:
            out = "failed to read the response body";
            break;
        case Stage::Decode:
            out = "failed to decode the response body";
            break;
    }
    if (url) out += " for " + *url;
    return out + ": " + message;
}

// The url field shows "Some(" with the quoted URL and ")", or "None".
DebugNode HttpError::debug() const {
    return DebugNode::record(
        "HttpError", {{"kind", DebugNode::leaf(stage_name(stage))},
                      {"url", DebugNode::leaf(url ? "Some(" + debug_quote(*url) + ")" : "None")},
                      {"source", DebugNode::text(message)}});
}

// The fallback after the switch covers values outside the enum and matches the default kind.
std::string UpdateError::name() const {
    switch (kind) {
        case Kind::EmptyEndpoints:
            return "EmptyEndpoints";
        case Kind::Io:
            return "Io";
        case Kind::FailedToDetermineExtractPath:
            return "FailedToDetermineExtractPath";
        case Kind::UrlParse:
            return "UrlParse";
        case Kind::Http:
            return "Http";
        case Kind::Serialization:
            return "Serialization";
        case Kind::ReleaseNotFound:
            return "ReleaseNotFound";
        case Kind::TargetNotFound:
            return "TargetNotFound";
        case Kind::Network:
            return "Network";
        case Kind::Base64:
            return "Base64";
        case Kind::SignatureUtf8:
            return "SignatureUtf8";
        case Kind::Minisign:
            return "Minisign";
        case Kind::InsecureTransportProtocol:
            return "InsecureTransportProtocol";
    }
    return "ReleaseNotFound";
}

// Nothing in the value gives a bare unit named after the kind. Anything else gives a one-element
// tuple holding the IoError or HttpError debug form, the URL parse error's name, or the text.
DebugNode UpdateError::debug() const {
    struct Visit {
        const UpdateError& self;
        DebugNode operator()(std::monostate) const { return DebugNode::unit(self.name()); }
        DebugNode operator()(const IoError& e) const {
            return DebugNode::tuple(self.name(), {e.debug()});
        }
        DebugNode operator()(const HttpError& e) const {
            return DebugNode::tuple(self.name(), {e.debug()});
        }
        DebugNode operator()(UrlParseError e) const {
            return DebugNode::tuple(self.name(),
                                    {DebugNode::leaf(std::string(url_parse_error_name(e)))});
        }
        DebugNode operator()(const std::string& s) const {
            return DebugNode::tuple(self.name(), {DebugNode::text(s)});
        }
    };
    return std::visit(Visit{*this}, value);
}

// Five kinds have fixed sentences. TargetNotFound takes its platform key from the text that
// target_not_found stores. Other kinds show the text of what they carry, and a kind with no value
// falls back to its name.
std::string UpdateError::text() const {
    switch (kind) {
        case Kind::EmptyEndpoints:
            return "the updater has no endpoints configured";
        case Kind::FailedToDetermineExtractPath:
            return "could not determine the folder of the application bundle";
        case Kind::ReleaseNotFound:
            return "could not fetch a valid release JSON from the remote";
        case Kind::InsecureTransportProtocol:
            return "update endpoints must use the https scheme";
        case Kind::TargetNotFound:
            return "the platform `" + std::get<std::string>(value) +
                   "` was not found in the update manifest";
        default:
            break;
    }
    if (auto* io = std::get_if<IoError>(&value)) return io->text();
    if (auto* http = std::get_if<HttpError>(&value)) return http->text();
    if (auto* url = std::get_if<UrlParseError>(&value))
        return std::string(url_parse_error_name(*url));
    if (auto* s = std::get_if<std::string>(&value)) return *s;
    return name();
}

}  // namespace tarvo::framework
