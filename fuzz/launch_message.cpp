// Launch messages as a second launch sends them: decoded, and encoded from
// arbitrary arguments. What one side writes, the other reads back.
#include "framework/single_instance/launch_message.hpp"

#include <string>
#include <vector>

#include "framework/single_instance/utf8.hpp"

using namespace tarvo::framework::single_instance;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view message(reinterpret_cast<const char*>(data), size);

    if (const auto launch = decode_launch(message)) {
        if (launch->args.empty()) __builtin_trap();
        if (launch->cwd.find('\0') == std::string::npos &&
            decode_launch(encode_launch(launch->cwd, launch->args)) != launch)
            __builtin_trap();
    }

    // The same bytes as a command line: zero bytes part the arguments.
    std::vector<std::string> args;
    std::size_t start = 0;
    for (;;) {
        const auto zero = message.find('\0', start);
        args.emplace_back(message.substr(start, zero - start));
        if (zero == std::string_view::npos) break;
        start = zero + 1;
    }
    const std::string cwd(message.substr(0, message.find('\0')));
    const auto received = decode_launch(encode_launch(cwd, args));
    if (!received || received->args.size() != args.size()) __builtin_trap();
    if (received->cwd != (is_valid_utf8(cwd) ? cwd : std::string())) __builtin_trap();
    for (std::size_t i = 0; i < args.size(); ++i)
        if (received->args[i] != make_valid_utf8(args[i])) __builtin_trap();
    return 0;
}
