// The rule that decides whether an offered version is newer: three versions,
// one a line, each parsed; whichever parse must form a total order that is
// consistent (compare(a, b) = -compare(b, a), equal only for the same
// version), transitive on the three, and agree with the standard precedence
// where that decides. A parsed version reads back from its display form.
#include "framework/updater/version_rule.hpp"

#include <string_view>
#include <vector>

#include "framework/semver.hpp"

using namespace tarvo::framework;

namespace {

int sign(std::strong_ordering o) { return o < 0 ? -1 : o > 0 ? 1 : 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<SemVer> versions;
    for (int i = 0; i < 3 && !text.empty(); ++i) {
        const auto end = text.find('\n');
        auto parsed = SemVer::parse(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!parsed) continue;
        auto again = SemVer::parse(parsed->to_string());
        if (!again || *again != *parsed)
            __builtin_trap();  // the display form reads back as another version
        versions.push_back(std::move(*parsed));
    }
    for (const auto& a : versions) {
        if (compare_update_versions(a, a) != 0) __builtin_trap();
        for (const auto& b : versions) {
            const int ab = sign(compare_update_versions(a, b));
            if (ab != -sign(compare_update_versions(b, a))) __builtin_trap();
            if ((ab == 0) != (a == b)) __builtin_trap();
            if (const int p = sign(a.precedence(b)); p != 0 && p != ab) __builtin_trap();
            if (is_newer_version(a, b) != (ab > 0)) __builtin_trap();
            for (const auto& c : versions) {
                const int bc = sign(compare_update_versions(b, c)),
                          ac = sign(compare_update_versions(a, c));
                if (ab <= 0 && bc <= 0 && ac > 0) __builtin_trap();  // not transitive
                if (ab == 0 && bc == 0 && ac != 0) __builtin_trap();
            }
        }
    }
    return 0;
}
