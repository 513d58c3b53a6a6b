// The launch message's encoding, kept apart from the sockets that carry it.
#include "framework/single_instance/launch_message.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "framework/single_instance/unix_socket.hpp"
#include "framework/single_instance/utf8.hpp"

namespace tarvo::framework::single_instance {

namespace {

// Yields one more part than there are zero bytes: "a\0b" gives {"a","b"}, "" gives {""}, and a
// trailing zero gives an empty last part. For the last part zero is npos, and substr clamps the
// oversized count to the rest of the text.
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
    // getcwd with a null buffer and size 0 allocates the string itself, which is why free owns it.
    // A failure, such as a removed directory, gives no directory.
    std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), &std::free);
    if (!cwd) return std::nullopt;
    return std::string(cwd.get());
}

// The command line as the kernel keeps it: every argument followed by a zero.
// Plain reads rather than a stream: the launcher shares this code and stays
// free of the stream library's start-up work.
std::vector<std::string> command_line() {
    std::string text;
    const UniqueFd fd(::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC));
    if (!fd) return {};
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got > 0) {
            text.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    if (text.empty()) return {};
    // Dropping the final terminator keeps split_at_zero from adding an empty last argument.
    if (text.back() == '\0') text.pop_back();
    return split_at_zero(text);
}

}  // namespace

std::string socket_path_for(std::string_view identifier) {
    std::string path = "/tmp/";
    // Example: "org.ex-app" becomes "/tmp/org_ex_app_si.sock".
    for (char c : identifier) path += (c == '.' || c == '-') ? '_' : c;
    return path + "_si.sock";
}

std::string encode_launch(const std::optional<std::string>& cwd,
                          std::span<const std::string> args) {
    std::string message;
    // A directory containing a zero byte would put a false separator ahead of the real one, so
    // such a directory is sent empty.
    if (cwd && cwd->find('\0') == std::string::npos && is_valid_utf8(*cwd)) message = *cwd;
    message.append(2, '\0');
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) message += '\0';
        message += make_valid_utf8(args[i]);
    }
    return message;
}

std::optional<Launch> decode_launch(std::string_view message) {
    if (!is_valid_utf8(message)) return std::nullopt;
    // The first pair of zeros is the separator because the directory never contains a zero byte.
    // An empty first argument stays as a leading zero in the argument text: "/\0\0\0x" decodes to
    // {"","x"}.
    const std::size_t separator = message.find(std::string_view("\0\0", 2));
    if (separator == std::string_view::npos) return Launch{{std::string()}, std::string()};
    return Launch{split_at_zero(message.substr(separator + 2)),
                  std::string(message.substr(0, separator))};
}

std::string current_launch_message() {
    const auto args = command_line();
    return encode_launch(working_directory(), args);
}

}  // namespace tarvo::framework::single_instance
