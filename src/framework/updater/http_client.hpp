// The HTTP client of the update road: one libcurl handle per request, GET
// only, redirects followed, compressed bodies accepted, and server
// certificates checked against the compiled-in roots alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/updater/update_error.hpp"

namespace tarvo::framework {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// What the updater may add to every request; nothing is configured today.
struct HttpSettings {
    HttpHeaders headers;
    std::optional<std::chrono::milliseconds> timeout;
    std::optional<std::string> proxy;
};

// The head of the response the client settled on (after redirects).
struct HttpHead {
    long status = 0;
    HttpHeaders headers;
    std::optional<std::uint64_t> content_length;  // as the updater reads it
};

// Called once with the final head; false stops before the body.
using OnHead = std::function<bool(const HttpHead&)>;
// Called for every body chunk as the client delivers it; false stops.
using OnChunk = std::function<bool(std::span<const std::uint8_t>)>;

// Bounds on one transfer, so a server that never ends, never stops sending or
// sends too much cannot hold the road or its memory.
struct HttpLimits {
    // Body bytes after content decoding; an announced length above it is
    // refused before the body is read.
    std::optional<std::uint64_t> max_body;
    // Nothing received for this long fails the transfer; none: this
    // build's stall limit.
    std::optional<std::chrono::seconds> stall;
    // The whole transfer, redirects and all, must end within this time;
    // none: this build's deadline.
    std::optional<std::chrono::seconds> deadline;
    // Bytes per second: the deadline grows by the time the body takes at
    // this rate, the body counted at its announced length, else at max_body.
    std::optional<std::uint64_t> slowest_rate;
    // Redirects may lead to https only (else to http or https).
    bool https_only = false;
};

struct HttpOutcome {
    HttpHead head;
    bool stopped = false;  // a callback asked to stop
};

// GETs `url` with Accept `accept` (unless the extra headers carry one).
// Failures before the final head are Request errors, later ones (a body
// beyond the limit among them) Body errors. Header and trailer lines count
// together against header_bytes_limit().
std::expected<HttpOutcome, HttpError> http_get(const std::string& url, std::string_view accept,
                                               const HttpSettings& settings, const OnHead& on_head,
                                               const OnChunk& on_chunk,
                                               const HttpLimits& limits = {});

// This build's limits: how long a transfer may receive nothing, how long it
// may take at all (before its body's share), the slowest rate a package is
// given time for, and how many bytes a package may hold.
std::chrono::seconds transfer_stall_limit();
std::chrono::seconds transfer_deadline();
std::uint64_t slowest_package_rate();
std::uint64_t package_size_limit();

// The header and trailer lines of one transfer, redirects included, may
// hold this many bytes together: what libcurl allows for one header line.
constexpr std::uint64_t header_bytes_limit() { return 100 * 1024; }

// The product token every request of the road carries.
std::string updater_user_agent();

// A Content-Length value: visible ASCII (tabs allowed), an unsigned 64-bit
// decimal number with an optional leading "+"; anything else is no length.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// The standard reason phrase of a status code, or none.
std::optional<std::string_view> status_reason(long code);

}  // namespace tarvo::framework
