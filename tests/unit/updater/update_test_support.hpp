// What the updater's tests share on top of the common support: the fixture
// that owns a scripted update server, and errors printed in their debug form.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "../../support/update_support.hpp"
#include "framework/updater/update_error.hpp"

namespace tarvo::framework {
// Failures print in their debug form.
inline void PrintTo(const UpdateError& e, std::ostream* os) { *os << format_debug(e); }
}  // namespace tarvo::framework

namespace tarvo::test_support {

// A test suite with one scripted update server for all its tests, started
// once and reset before each test.
class WithUpdateServer : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        try {
            server = std::make_unique<UpdateServer>(TARVO_TEST_CA_DIR);
        } catch (const std::exception& e) {
            startup_error = e.what();
        }
    }
    static void TearDownTestSuite() { server.reset(); }
    void SetUp() override {
        ASSERT_NE(server, nullptr) << "the update server did not start: " << startup_error;
        server->reset();
    }

    static inline std::unique_ptr<UpdateServer> server;
    static inline std::string startup_error;
};

}  // namespace tarvo::test_support
