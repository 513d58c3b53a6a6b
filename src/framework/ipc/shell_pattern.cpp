#include "framework/ipc/shell_pattern.hpp"

#include <fnmatch.h>

namespace tarvo::framework {

namespace {

// Index just past the class that opens at `open`, or npos when unclosed. A `]`
// right after `[`, `[!` or `[^` is a member, and `[:name:]` may sit inside.
std::size_t class_end(std::string_view p, std::size_t open) {
    std::size_t i = open + 1;
    if (i < p.size() && (p[i] == '!' || p[i] == '^')) ++i;
    if (i < p.size() && p[i] == ']') ++i;
    while (i < p.size()) {
        if (p[i] == '[' && i + 1 < p.size() && p[i + 1] == ':') {
            const auto close = p.find(":]", i + 2);
            if (close == std::string_view::npos) return std::string_view::npos;
            i = close + 2;
            continue;
        }
        if (p[i] == ']') return i + 1;
        ++i;
    }
    return std::string_view::npos;
}

}  // namespace

std::expected<ShellPattern, std::string> ShellPattern::compile(std::string text) {
    if (text.empty()) return std::unexpected("empty pattern");
    bool literal = true;
    for (std::size_t i = 0; i < text.size();) {
        switch (text[i]) {
            case '\\':
                if (i + 1 == text.size())
                    return std::unexpected("dangling backslash in pattern `" + text + "`");
                literal = false;
                i += 2;
                break;
            case '[': {
                const auto end = class_end(text, i);
                if (end == std::string_view::npos)
                    return std::unexpected("unclosed character class in pattern `" + text + "`");
                literal = false;
                i = end;
                break;
            }
            case '*':
            case '?':
                literal = false;
                ++i;
                break;
            default:
                ++i;
        }
    }
    return ShellPattern(std::move(text), literal);
}

bool ShellPattern::matches(std::string_view text) const {
    if (literal_) return text == text_;
    // fnmatch needs a terminated string; labels and addresses may contain NUL
    // only if a page forged them, and such text must not match by truncation.
    if (text.find('\0') != std::string_view::npos) return false;
    return fnmatch(text_.c_str(), std::string(text).c_str(), 0) == 0;
}

}  // namespace tarvo::framework
