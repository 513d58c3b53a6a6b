// An environment variable set for one scope: what was there before, or its
// absence, comes back when the scope ends.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace tarvo::test_support {

class ScopedEnv {
  public:
    // `changed`, if given, runs after the variable is set and after it is
    // put back (tzset for TZ).
    ScopedEnv(std::string name, const std::string& value, void (*changed)() = nullptr)
        : name_(std::move(name)), changed_(changed) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        ::setenv(name_.c_str(), value.c_str(), 1);
        if (changed_) changed_();
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
        if (changed_) changed_();
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
    void (*changed_)();
};

}  // namespace tarvo::test_support
