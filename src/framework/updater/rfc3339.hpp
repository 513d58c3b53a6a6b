// RFC 3339 timestamps, as an update manifest gives its publication time.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tarvo::framework {

struct Rfc3339Time {
    std::int64_t unix_seconds = 0;  // UTC
    std::uint32_t nanoseconds = 0;
    std::int32_t offset_minutes = 0;  // the offset the text was written in
    bool operator==(const Rfc3339Time&) const = default;
};

// Strict: full date, "T" (or "t" or a space), full time with optional
// fraction, then "Z" or a numeric offset. Errors as a short text.
std::expected<Rfc3339Time, std::string> parse_rfc3339(std::string_view text);

}  // namespace tarvo::framework
