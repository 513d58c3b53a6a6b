// Reading a page command's arguments: each reader names the command and the
// field in its error, so a page learns exactly what it got wrong.
#pragma once

#include <cmath>
#include <cstdint>
#include <expected>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/ipc/command.hpp"

namespace tarvo::framework::args {

using Json = nlohmann::json;

// The whole number `v` holds when it is one from `low` to `high`. A page's
// numbers may be fractions, NaN, infinities or far out of range: each is
// checked while still a double, before any conversion.
inline std::optional<std::uint64_t> whole_in(const Json& v, std::uint64_t low, std::uint64_t high) {
    std::uint64_t n = 0;
    if (v.is_number_unsigned()) {
        n = v.get<std::uint64_t>();
    } else if (v.is_number_integer()) {
        const auto i = v.get<std::int64_t>();
        if (i < 0) return std::nullopt;
        n = static_cast<std::uint64_t>(i);
    } else if (v.is_number_float()) {
        const double d = v.get<double>();
        if (!(d >= 0 && d < 0x1p64) || std::trunc(d) != d)
            return std::nullopt;  // NaN fails the first test
        n = static_cast<std::uint64_t>(d);
    } else {
        return std::nullopt;
    }
    if (n < low || n > high) return std::nullopt;
    return n;
}

// The same for whole numbers that may be negative.
inline std::optional<std::int64_t> integer_in(const Json& v, std::int64_t low, std::int64_t high) {
    std::int64_t n = 0;
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        n = static_cast<std::int64_t>(u);
    } else if (v.is_number_integer()) {
        n = v.get<std::int64_t>();
    } else if (v.is_number_float()) {
        const double d = v.get<double>();
        if (!(d >= -0x1p63 && d < 0x1p63) || std::trunc(d) != d) return std::nullopt;
        n = static_cast<std::int64_t>(d);
    } else {
        return std::nullopt;
    }
    if (n < low || n > high) return std::nullopt;
    return n;
}

// Thrown by the readers and turned into the call's error by `run`.
struct BadArgument {
    std::string message;
};

class Reader {
  public:
    Reader(std::string_view command, const Json& args) : command_(command), args_(args) {
        if (!args_.is_object()) fail("its arguments must be an object");
    }

    const Json* find(std::string_view field) const {
        auto it = args_.find(field);
        return it == args_.end() || it->is_null() ? nullptr : &*it;
    }

    [[noreturn]] void fail(const std::string& why) const {
        throw BadArgument{std::string(command_) + ": " + why};
    }
    [[noreturn]] void wrong(std::string_view field, std::string_view what) const {
        fail("`" + std::string(field) + "` must be " + std::string(what));
    }

    std::string text(std::string_view field) const {
        const Json* v = find(field);
        if (!v) wrong(field, "given (a text)");
        if (!v->is_string()) wrong(field, "a text");
        return v->get<std::string>();
    }
    std::optional<std::string> optional_text(std::string_view field) const {
        if (!find(field)) return std::nullopt;
        return text(field);
    }

    bool flag(std::string_view field, bool fallback) const {
        const Json* v = find(field);
        if (!v) return fallback;
        if (!v->is_boolean()) wrong(field, "true or false");
        return v->get<bool>();
    }

    double number(std::string_view field) const {
        const Json* v = find(field);
        if (!v) wrong(field, "given (a number)");
        if (!v->is_number()) wrong(field, "a number");
        return v->get<double>();
    }

    // A whole number in [low, high].
    std::uint64_t whole(std::string_view field, std::uint64_t low = 0,
                        std::uint64_t high = std::numeric_limits<std::uint32_t>::max()) const {
        const Json* v = find(field);
        const std::string range =
            "a whole number from " + std::to_string(low) + " to " + std::to_string(high);
        if (!v) wrong(field, "given (" + range + ")");
        const auto n = whole_in(*v, low, high);
        if (!n) wrong(field, range);
        return *n;
    }

    // A resource or channel id: a whole number from 1 to 2^53 - 1, the
    // largest a page's numbers carry exactly.
    std::uint64_t id(std::string_view field) const {
        return whole(field, 1, (std::uint64_t{1} << 53) - 1);
    }
    std::optional<std::uint64_t> optional_id(std::string_view field) const {
        if (!find(field)) return std::nullopt;
        return id(field);
    }

    std::vector<std::string> texts(std::string_view field) const {
        const Json* v = find(field);
        if (!v || !v->is_array()) wrong(field, "a list of texts");
        std::vector<std::string> out;
        for (const auto& item : *v) {
            if (!item.is_string()) wrong(field, "a list of texts");
            out.push_back(item.get<std::string>());
        }
        return out;
    }

    const Json& any(std::string_view field) const {
        static const Json null;
        const Json* v = find(field);
        return v ? *v : null;
    }

  private:
    std::string_view command_;
    const Json& args_;
};

// Runs a command body; a bad argument becomes the call's error.
template <class Body>
void run(CommandCall& call, Body&& body) {
    try {
        body();
    } catch (const BadArgument& bad) {
        reject_call(call, bad.message);
    }
}

}  // namespace tarvo::framework::args
