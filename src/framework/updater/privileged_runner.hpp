// Running a program with administrator rights, after asking the user: the
// updater's way into a bundle folder this user may not change. It has nothing
// to do with the window system: the question is asked by the system's own
// agent, and the wait for the answer belongs to the thread that needs it,
// never to the main thread, so the windows go on painting and answering
// their pages while the question is open.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "framework/error.hpp"

namespace tarvo::framework {

class PrivilegedRunner {
  public:
    virtual ~PrivilegedRunner() = default;
    // Whether administrator rights can be asked for here at all.
    virtual bool available() const = 0;
    // Runs `command` (a program's full path and its arguments) with
    // administrator rights and waits for it on the calling thread, which
    // must not be the main thread: the user may take minutes to answer. A
    // Runtime error means nobody granted the rights (the user declined); any
    // other error carries why the command failed.
    virtual std::expected<void, PlatformError> run(
        const std::vector<std::string>& command) const = 0;
};

// polkit's pkexec, by its full path: a PATH of the user's choosing must not
// pick the program that receives the password.
inline constexpr const char* PKEXEC_PATH = "/usr/bin/pkexec";

class PkexecRunner final : public PrivilegedRunner {
  public:
    // `program` stands in for pkexec in tests only.
    explicit PkexecRunner(std::filesystem::path program = PKEXEC_PATH)
        : program_(std::move(program)) {}
    bool available() const override;
    std::expected<void, PlatformError> run(const std::vector<std::string>& command) const override;

  private:
    std::filesystem::path program_;
};

}  // namespace tarvo::framework
