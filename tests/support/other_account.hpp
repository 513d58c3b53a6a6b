// Another account on the same machine, `nobody`, for tests of what the files
// and sockets of one user let another do. Only root can act as it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tarvo::test_support {

inline constexpr uid_t OTHER_UID = 65534;

// `argv` as a command run by that account, in its own group and no other.
inline std::vector<std::string> as_other_account(const std::vector<std::string>& argv) {
    std::vector<std::string> command{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                     "--clear-groups"};
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

}  // namespace tarvo::test_support
