// Shell-style wildcard patterns (`*`, `?`, bracket classes) matched against a
// whole text, case-sensitively: window and web-view labels of grants, and the
// addresses of remote grants.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tarvo::framework {

class ShellPattern {
  public:
    // Refuses an empty pattern, an unclosed bracket class and a dangling
    // backslash, which the matcher would otherwise read as literal text.
    static std::expected<ShellPattern, std::string> compile(std::string text);

    bool matches(std::string_view text) const;
    const std::string& text() const { return text_; }

    bool operator==(const ShellPattern& other) const { return text_ == other.text_; }

  private:
    ShellPattern(std::string text, bool literal) : text_(std::move(text)), literal_(literal) {}

    std::string text_;
    // No wildcard and no escape: a plain comparison gives the same answer
    // without the matcher's cost, which is the common case (`main`).
    bool literal_ = true;
};

}  // namespace tarvo::framework
