// What a second launch tells the running instance: where the socket lives and
// the bytes of the launch message in both directions.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::framework::single_instance {

// "/tmp/" + identifier with '.' and '-' as '_' + "_si.sock".
std::string socket_path_for(std::string_view identifier);

struct Launch {
    std::vector<std::string> args;  // program path first
    std::string cwd;
    bool operator==(const Launch&) const = default;
};

// Working directory, two zero bytes, then the arguments joined by one zero
// byte. A working directory that is missing or not UTF-8 goes out empty;
// arguments that are not UTF-8 have their bad sequences replaced, so an odd
// file name never costs the hand-over.
std::string encode_launch(const std::optional<std::string>& cwd, std::span<const std::string> args);

// The launch in a received message, or nothing when the message is not UTF-8.
// Without two zero bytes the working directory and the argument text are both
// empty, which still makes one (empty) argument.
std::optional<Launch> decode_launch(std::string_view message);

// This process's launch message, from its working directory and its
// command line.
std::string current_launch_message();

}  // namespace tarvo::framework::single_instance
