// UTF-8 checks of the launch message, small enough for the launcher, which
// must not pull in a text library just to send a few paths.
#pragma once

#include <string>
#include <string_view>

namespace tarvo::framework::single_instance {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF. Zero bytes are allowed; they separate the message's parts.
bool is_valid_utf8(std::string_view text);

// `text` with every byte that starts no well-formed sequence, zero bytes
// included, replaced by U+FFFD; the bytes after it are looked at afresh.
std::string make_valid_utf8(std::string_view text);

}  // namespace tarvo::framework::single_instance
