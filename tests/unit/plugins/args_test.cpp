// Numbers in a page's command arguments: every value a page can send either
// reads as the whole number it is or fails the call with the field's range.
#include "framework/plugins/args.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tarvo::framework;
using nlohmann::json;

// Each case puts its value under the key n and reads it with whole. An accepted value must equal
// read. A refused one must throw BadArgument, whose message names the command, the field and the
// inclusive range.
TEST(PageArguments, WholeNumbersAreRangeCheckedBeforeAnyConversion) {
    constexpr auto U64 = std::numeric_limits<std::uint64_t>::max();
    // 2^53 - 1 is the largest integer below which a double holds every integer exactly.
    constexpr auto ID = (std::uint64_t{1} << 53) - 1;
    constexpr double INF = std::numeric_limits<double>::infinity();
    struct Case {
        json value;
        std::uint64_t low, high;
        std::optional<std::uint64_t> read;  // nothing: refused
    };
    // Around 2^64: 2^64 itself is one past the uint64 maximum and is refused, while the next
    // double down, 2^64 - 2048, is accepted as 18446744073709549568. Negative zero reads as 0.
    // Fractions, NaN, infinities, huge doubles, strings and booleans are all refused rather than
    // converted.
    const std::vector<Case> cases{
        {json::parse("1.8446744073709552e19"), 0, U64, std::nullopt},  // 2^64
        {json(0x1p64), 0, U64, std::nullopt},
        {json(0x1p64 - 2048), 0, U64,
         std::uint64_t{18446744073709549568u}},  // the largest double below it
        {json(U64), 0, U64, U64},
        {json::parse("18446744073709551616"), 0, U64, std::nullopt},  // parsed as a double
        {json(-1), 0, U64, std::nullopt},
        {json(-1.0), 0, U64, std::nullopt},
        {json(-0.0), 0, U64, 0},
        {json(std::numeric_limits<std::int64_t>::min()), 0, U64, std::nullopt},
        {json(std::nan("")), 0, U64, std::nullopt},
        {json(INF), 0, U64, std::nullopt},
        {json(-INF), 0, U64, std::nullopt},
        {json(0.5), 0, U64, std::nullopt},
        {json(7.25), 0, U64, std::nullopt},
        {json(1e300), 0, U64, std::nullopt},
        {json(7.0), 0, U64, 7},
        {json(0x1p53), 1, ID, std::nullopt},
        {json(0x1p53 - 1), 1, ID, ID},
        {json(0), 1, ID, std::nullopt},
        {json(256), 0, 255, std::nullopt},
        {json(255.0), 0, 255, 255},
        {json("7"), 0, U64, std::nullopt},
        {json(true), 0, U64, std::nullopt},
    };
    for (const auto& c : cases) {
        const json args{{"n", c.value}};
        // The reader is named after the command, so its messages begin with fetch: .
        const args::Reader in("fetch", args);
        // For example, with low 0 and high 255 the expected message is: fetch: `n` must be a whole
        // number from 0 to 255.
        const std::string range = "fetch: `n` must be a whole number from " +
                                  std::to_string(c.low) + " to " + std::to_string(c.high);
        try {
            const auto n = in.whole("n", c.low, c.high);
            EXPECT_EQ(std::optional(n), c.read) << c.value.dump();
        } catch (const args::BadArgument& bad) {
            // A throw is right only for a case marked as refused.
            EXPECT_FALSE(c.read) << c.value.dump() << " refused";
            EXPECT_EQ(bad.message, range) << c.value.dump();
        }
    }
}

// integer_in returns an empty optional on refusal instead of throwing. Here the bounds are the
// int32 limits, held as int64.
TEST(PageArguments, SignedWholeNumbersStayWithinTheirRange) {
    constexpr std::int64_t LOW = std::numeric_limits<std::int32_t>::min(),
                           HIGH = std::numeric_limits<std::int32_t>::max();
    // -5.0 reads as -5. HIGH + 1, the uint64 maximum, 2^63, a double below -2^63, NaN, -infinity
    // and -2.5 are all refused.
    const std::vector<std::pair<json, std::optional<std::int64_t>>> cases{
        {json(-5), -5},
        {json(-5.0), -5},
        {json(HIGH), HIGH},
        {json(LOW), LOW},
        {json(std::int64_t{HIGH} + 1), std::nullopt},
        {json(std::numeric_limits<std::uint64_t>::max()), std::nullopt},
        {json(0x1p63), std::nullopt},
        {json(-0x1p63 - 4096), std::nullopt},
        {json(-1e300), std::nullopt},
        {json(std::nan("")), std::nullopt},
        {json(-std::numeric_limits<double>::infinity()), std::nullopt},
        {json(-2.5), std::nullopt},
    };
    for (const auto& [value, read] : cases)
        EXPECT_EQ(args::integer_in(value, LOW, HIGH), read) << value.dump();
    // Out of the int64 range altogether, still refused rather than converted.
    EXPECT_EQ(args::integer_in(json(0x1p63), std::numeric_limits<std::int64_t>::min(),
                               std::numeric_limits<std::int64_t>::max()),
              std::nullopt);
    // -2^63 is exactly the int64 minimum, so with full int64 bounds it is accepted, while +2^63,
    // one past the maximum, is refused.
    EXPECT_EQ(args::integer_in(json(-0x1p63), std::numeric_limits<std::int64_t>::min(),
                               std::numeric_limits<std::int64_t>::max()),
              std::numeric_limits<std::int64_t>::min());
}
