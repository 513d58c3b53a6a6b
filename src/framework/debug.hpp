// Debug forms of values as the log shows them: one printer lays out every
// error type in the multi-line form, so records never disagree on layout.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::framework {

// A value's shape for printing. `Leaf` prints its text as is (a quoted string,
// a number, a bare word); `Unit` is a name without content; `Tuple` and
// `Record` open a bracket and put each item on a line of its own.
struct DebugNode {
    enum class Kind { Leaf, Unit, Tuple, Record };
    Kind kind = Kind::Leaf;
    std::string name;
    std::vector<std::pair<std::string, DebugNode>> items;  // keys empty for tuples

    static DebugNode leaf(std::string text);
    static DebugNode unit(std::string name);
    static DebugNode text(std::string_view value);  // a quoted string leaf
    static DebugNode tuple(std::string name, std::vector<DebugNode> items);
    static DebugNode record(std::string name,
                            std::vector<std::pair<std::string, DebugNode>> fields);

    bool operator==(const DebugNode&) const = default;
};

// Double quotes, backslashes and control characters escaped with a backslash.
std::string debug_quote(std::string_view text);

// The multi-line form: `Name(` / items indented by four spaces and followed by
// a comma / `)`; records use ` {` and `}` with `field: value` items.
std::string format_debug(const DebugNode& node);

// "None", or "Some(\"text\")".
std::string debug_optional_text(const std::optional<std::string>& text);
// "None", or "Some(n)".
std::string debug_optional_number(const std::optional<std::uint64_t>& number);

// Anything with a `debug()` member prints through the one printer.
template <class T>
concept HasDebugForm = requires(const T& value) {
    { value.debug() } -> std::convertible_to<DebugNode>;
};

template <HasDebugForm T>
std::string format_debug(const T& value) {
    return format_debug(value.debug());
}

}  // namespace tarvo::framework
