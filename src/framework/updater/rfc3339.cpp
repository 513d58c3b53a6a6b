/*
 * Parses an RFC 3339 timestamp into seconds since 1970-01-01 UTC, nanoseconds and the offset in
 * minutes. A Reader walks the text one fixed-width field at a time and reports the first fault as
 * one of four messages. The offset's range is checked as it is read; the date and time fields are
 * checked only once the whole text has been read. The local date and time become seconds through
 * days_from_civil, and the offset is then subtracted to reach UTC.
 */
#include "framework/updater/rfc3339.hpp"

namespace tarvo::framework {

namespace {

constexpr const char* PREMATURE_END = "premature end of input";
constexpr const char* INVALID = "input contains invalid characters";
constexpr const char* OUT_OF_RANGE = "input is out of range";
constexpr const char* TRAILING = "trailing input";

class Reader {
  public:
    explicit Reader(std::string_view text) : text_(text) {}

    // Exactly `n` digits.
    std::expected<int, const char*> digits(std::size_t n) {
        // Only ASCII digits are accepted; the widest call, four digits, stays far inside int's
        // range.
        int value = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (pos_ >= text_.size()) return std::unexpected(PREMATURE_END);
            const char c = text_[pos_];
            if (c < '0' || c > '9') return std::unexpected(INVALID);
            value = value * 10 + (c - '0');
            ++pos_;
        }
        return value;
    }
    std::expected<char, const char*> one_of(std::string_view allowed) {
        if (pos_ >= text_.size()) return std::unexpected(PREMATURE_END);
        const char c = text_[pos_];
        if (allowed.find(c) == std::string_view::npos) return std::unexpected(INVALID);
        ++pos_;
        return c;
    }
    bool peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
    bool at_digit() const {
        return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9';
    }
    bool done() const { return pos_ >= text_.size(); }
    void skip() { ++pos_; }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
    static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1 to 12; parse_rfc3339 checks the month first, so the short-circuit never calls
    // this with a bad one.
    return m == 2 && leap(y) ? 29 : DAYS[m - 1];
}

// Days from 1970-01-01 to y-m-d (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March so the leap day falls last. For 1970-01-01, y becomes 1969, era
    // 4, yoe 369, doy 306 and doe 135080. The result is 4*146097+135080-719468 = 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

std::expected<Rfc3339Time, std::string> parse_rfc3339(std::string_view text) {
    Reader r(text);
    auto fail = [](const char* why) { return std::unexpected(std::string(why)); };
// Declares var from a Reader call and returns the reader's message at once on failure.
#define TARVO_TAKE(var, expr) \
    auto var = (expr);        \
    if (!var) return fail(var.error());

    TARVO_TAKE(year, r.digits(4));
    TARVO_TAKE(dash1, r.one_of("-"));
    TARVO_TAKE(month, r.digits(2));
    TARVO_TAKE(dash2, r.one_of("-"));
    TARVO_TAKE(day, r.digits(2));
    TARVO_TAKE(sep, r.one_of("Tt "));
    TARVO_TAKE(hour, r.digits(2));
    TARVO_TAKE(colon1, r.one_of(":"));
    TARVO_TAKE(minute, r.digits(2));
    TARVO_TAKE(colon2, r.one_of(":"));
    TARVO_TAKE(second, r.digits(2));
    // Only the first nine fraction digits count. Further digits are read and dropped, and fewer
    // are scaled up, so ".5" gives 500000000.
    std::uint32_t nanos = 0;
    if (r.peek('.')) {
        r.skip();
        // A dot must be followed by at least one digit.
        if (!r.at_digit()) return fail(r.done() ? PREMATURE_END : INVALID);
        int count = 0;
        while (r.at_digit()) {
            TARVO_TAKE(d, r.digits(1));
            if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(*d);
            ++count;
        }
        for (; count < 9; ++count) nanos *= 10;
    }
    int offset = 0;
    TARVO_TAKE(zone, r.one_of("Zz+-"));
    if (*zone == '+' || *zone == '-') {
        TARVO_TAKE(oh, r.digits(2));
        TARVO_TAKE(colon3, r.one_of(":"));
        TARVO_TAKE(om, r.digits(2));
        if (*oh > 23 || *om > 59) return fail(OUT_OF_RANGE);
        // "+05:30" gives 330 minutes and "-05:30" gives -330; "Z" leaves 0.
        offset = (*oh * 60 + *om) * (*zone == '-' ? -1 : 1);
    }
#undef TARVO_TAKE
    // Anything after the zone, even a space, fails before any date or time range is checked.
    if (!r.done()) return fail(TRAILING);
    // A second of 60 is allowed, for a leap second.
    if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month) ||
        *hour > 23 || *minute > 59 || *second > 60)
        return fail(OUT_OF_RANGE);

    // A leap second counts as the last second of its minute.
    const int sec = *second == 60 ? 59 : *second;
    const std::int64_t local =
        days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) * 86400 +
        *hour * 3600 + *minute * 60 + sec;
    // Subtracting the offset turns local time into UTC, so 12:00+02:00 becomes 10:00 UTC.
    return Rfc3339Time{local - offset * 60, nanos, offset};
}

}  // namespace tarvo::framework
