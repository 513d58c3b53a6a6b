// Well-formed UTF-8 decided byte by byte, with no text library underneath.
#include "framework/single_instance/utf8.hpp"

namespace tarvo::framework::single_instance {

namespace {

bool in(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

// Length of the well-formed sequence at the start of `text`; 0 when there is
// none. The ranges of the second byte are what rule out overlong forms,
// surrogates and code points above U+10FFFF.
std::size_t sequence_length(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length;
    unsigned char low = 0x80, high = 0xbf;
    if (in(lead, 0xc2, 0xdf)) {
        length = 2;
    } else if (in(lead, 0xe0, 0xef)) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;
        if (lead == 0xed) high = 0x9f;
    } else if (in(lead, 0xf0, 0xf4)) {
        length = 4;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;
    } else {
        return 0;
    }
    if (text.size() < length || !in(byte(1), low, high)) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (!in(byte(i), 0x80, 0xbf)) return 0;
    return length;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    while (!text.empty()) {
        const std::size_t length = sequence_length(text);
        if (length == 0) return false;
        text.remove_prefix(length);
    }
    return true;
}

std::string make_valid_utf8(std::string_view text) {
    std::string fixed;
    fixed.reserve(text.size());
    while (!text.empty()) {
        const std::size_t length = text.front() == '\0' ? 0 : sequence_length(text);
        if (length == 0) {
            fixed += "\xef\xbf\xbd";
            text.remove_prefix(1);
        } else {
            fixed.append(text.substr(0, length));
            text.remove_prefix(length);
        }
    }
    return fixed;
}

}  // namespace tarvo::framework::single_instance
