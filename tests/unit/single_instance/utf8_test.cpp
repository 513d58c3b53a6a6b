// The launch message's own UTF-8 routines against GLib's, which the message
// format was first written with: every string of up to two bytes, and every
// string of three and four bytes built from the bytes where UTF-8's rules
// change.
#include "framework/single_instance/utf8.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace si = tarvo::framework::single_instance;

namespace {

bool glib_valid(const std::string& text) {
    // GLib refuses zero bytes, which the message uses as separators.
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\0', start), text.size());
        if (end > start && !g_utf8_validate_len(text.data() + start, end - start, nullptr))
            return false;
        start = end + 1;
    }
    return true;
}

std::string glib_repaired(const std::string& text) {
    std::unique_ptr<gchar, decltype(&g_free)> fixed(g_utf8_make_valid(text.data(), text.size()),
                                                    &g_free);
    return fixed.get();
}

std::string hex(const std::string& text) {
    std::string out;
    char byte[4];
    for (unsigned char c : text) {
        std::snprintf(byte, sizeof byte, "%02x ", c);
        out += byte;
    }
    return out;
}

// Calls `visit` with every string of `length` bytes taken from `alphabet`.
void each_string(const std::vector<unsigned char>& alphabet, std::size_t length,
                 const std::function<void(const std::string&)>& visit) {
    std::vector<std::size_t> digit(length, 0);
    std::string text(length, '\0');
    for (;;) {
        for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>(alphabet[digit[i]]);
        visit(text);
        std::size_t i = 0;
        while (i < length && ++digit[i] == alphabet.size()) digit[i++] = 0;
        if (i == length) return;
    }
}

}  // namespace

TEST(Utf8, AgreesWithGlibOnValidityAndRepairOfEveryShortString) {
    std::vector<unsigned char> every_byte;
    for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<unsigned char>(b));
    // Lead bytes and the limits of the second byte's ranges, the
    // noncharacters' bytes, and plain text.
    const std::vector<unsigned char> edges = {0x00, 0x41, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xb7,
                                              0xbe, 0xbf, 0xc0, 0xc1, 0xc2, 0xdf, 0xe0, 0xe1, 0xec,
                                              0xed, 0xee, 0xef, 0xf0, 0xf1, 0xf3, 0xf4, 0xf5, 0xff};
    int mismatches = 0;
    auto compare = [&](const std::string& text) {
        if (mismatches >= 10) return;
        if (si::is_valid_utf8(text) != glib_valid(text)) {
            ++mismatches;
            ADD_FAILURE() << "validity of " << hex(text) << ": GLib says " << glib_valid(text);
        }
        if (const auto ours = si::make_valid_utf8(text), theirs = glib_repaired(text);
            ours != theirs) {
            ++mismatches;
            ADD_FAILURE() << "repair of " << hex(text) << "gives " << hex(ours) << "GLib gives "
                          << hex(theirs);
        }
    };
    for (std::size_t length : {1, 2}) each_string(every_byte, length, compare);
    for (std::size_t length : {3, 4}) each_string(edges, length, compare);
}
