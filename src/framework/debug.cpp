// The one printer behind every error record.
#include "framework/debug.hpp"

#include <cstdio>

namespace tarvo::framework {

DebugNode DebugNode::leaf(std::string text) { return {Kind::Leaf, std::move(text), {}}; }

DebugNode DebugNode::unit(std::string name) { return {Kind::Unit, std::move(name), {}}; }

// The quotes and escapes are added here, so the printer copies the result as is, like any other
// leaf.
DebugNode DebugNode::text(std::string_view value) { return leaf(debug_quote(value)); }

DebugNode DebugNode::tuple(std::string name, std::vector<DebugNode> items) {
    DebugNode node{Kind::Tuple, std::move(name), {}};
    // Tuple items are stored with empty keys so tuples and records share one items vector; the
    // printer skips keys for tuples.
    for (auto& item : items) node.items.emplace_back(std::string{}, std::move(item));
    return node;
}

DebugNode DebugNode::record(std::string name,
                            std::vector<std::pair<std::string, DebugNode>> fields) {
    return {Kind::Record, std::move(name), std::move(fields)};
}

std::string debug_quote(std::string_view text) {
    std::string out;
    // The two extra bytes are for the quotes; escapes can still make the string grow past this.
    out.reserve(text.size() + 2);
    out += '"';
    // Reading bytes as unsigned keeps bytes at or above 0x80 out of the control-character test, so
    // UTF-8 sequences are copied byte by byte.
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[12];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

namespace {

// Appends into one shared string; indent is the column of the closing bracket, and items sit four
// spaces further in.
void print(const DebugNode& node, std::size_t indent, std::string& out) {
    switch (node.kind) {
        case DebugNode::Kind::Leaf:
        case DebugNode::Kind::Unit:
            out += node.name;
            return;
        case DebugNode::Kind::Tuple:
        case DebugNode::Kind::Record: {
            const bool record = node.kind == DebugNode::Kind::Record;
            // An empty tuple or record prints just its name, with no brackets, like a unit.
            if (node.items.empty()) {
                out += node.name;
                return;
            }
            out += node.name;
            out += record ? " {\n" : "(\n";
            const std::string pad(indent + 4, ' ');
            for (const auto& [key, item] : node.items) {
                out += pad;
                if (record) {
                    out += key;
                    out += ": ";
                }
                print(item, indent + 4, out);
                // Every item ends with a comma, the last included, so a one-field record prints as
                // Name { / field: value, / }.
                out += ",\n";
            }
            // The closing bracket lines up with the column where this node's parent item began.
            out.append(indent, ' ');
            out += record ? "}" : ")";
            return;
        }
    }
}

}  // namespace

std::string format_debug(const DebugNode& node) {
    std::string out;
    print(node, 0, out);
    return out;
}

std::string debug_optional_text(const std::optional<std::string>& text) {
    // Gives "Some(\"a\")" for "a", and "None" when the value is empty.
    return text ? "Some(" + debug_quote(*text) + ")" : "None";
}

std::string debug_optional_number(const std::optional<std::uint64_t>& number) {
    // Numbers print unquoted in decimal: 7 gives "Some(7)".
    return number ? "Some(" + std::to_string(*number) + ")" : "None";
}

}  // namespace tarvo::framework
