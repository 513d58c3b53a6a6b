// The launch message's encoding, kept apart from the sockets that carry it.
#include "framework/single_instance/launch_message.hpp"

#include <glib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

namespace tarvo::framework::single_instance {

namespace {

// GLib refuses embedded zero bytes, so each run between them is checked alone.
bool valid_utf8(std::string_view text) {
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\0', start), text.size());
        if (end > start && !g_utf8_validate_len(text.data() + start, end - start, nullptr)) return false;
        start = end + 1;
    }
    return true;
}

std::string make_valid_utf8(const std::string& text) {
    if (g_utf8_validate_len(text.data(), text.size(), nullptr)) return text;
    std::unique_ptr<gchar, decltype(&g_free)> fixed(g_utf8_make_valid(text.data(), text.size()), &g_free);
    return fixed ? std::string(fixed.get()) : std::string();
}

std::vector<std::string> split_at_zero(std::string_view text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t zero = text.find('\0', start);
        parts.emplace_back(text.substr(start, zero - start));
        if (zero == std::string_view::npos) return parts;
        start = zero + 1;
    }
}

std::optional<std::string> working_directory() {
    std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), &std::free);
    if (!cwd) return std::nullopt;
    return std::string(cwd.get());
}

// The command line as the kernel keeps it: every argument followed by a zero.
std::vector<std::string> command_line() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (text.empty()) return {};
    if (text.back() == '\0') text.pop_back();
    return split_at_zero(text);
}

}  // namespace

std::string socket_path_for(std::string_view identifier) {
    std::string path = "/tmp/";
    for (char c : identifier) path += (c == '.' || c == '-') ? '_' : c;
    return path + "_si.sock";
}

std::string encode_launch(const std::optional<std::string>& cwd, std::span<const std::string> args) {
    std::string message;
    if (cwd && cwd->find('\0') == std::string::npos && valid_utf8(*cwd)) message = *cwd;
    message.append(2, '\0');
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) message += '\0';
        message += make_valid_utf8(args[i]);
    }
    return message;
}

std::optional<Launch> decode_launch(std::string_view message) {
    if (!valid_utf8(message)) return std::nullopt;
    const std::size_t separator = message.find(std::string_view("\0\0", 2));
    if (separator == std::string_view::npos) return Launch{{std::string()}, std::string()};
    return Launch{split_at_zero(message.substr(separator + 2)), std::string(message.substr(0, separator))};
}

std::string current_launch_message() {
    const auto args = command_line();
    return encode_launch(working_directory(), args);
}

}  // namespace tarvo::framework::single_instance
