// A real instance for the hand-over tests and the benchmark: the
// single-instance plugin on the headless backend, its socket named after the
// identifier given as the first argument. Prints "ready" once it runs, one
// JSON line per launch it receives and its plugin's failure reports on
// standard error; standard input closing takes the normal exit path.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "framework/app/app.hpp"
#include "framework/backend/headless/headless_backend.hpp"
#include "framework/single_instance/single_instance.hpp"
#include "shell/second_instance.hpp"
#include "test_app.hpp"

using namespace tarvo;
using namespace tarvo::framework;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s IDENTIFIER [ARG...]\n", argv[0]);
        return 2;
    }
    auto context = test_support::minimal_context();
    context.identity.identifier = argv[1];

    auto on_launch = [](ApplicationHandle app, std::vector<std::string> args, std::string cwd) {
        const auto line = nlohmann::json{{"args", args}, {"cwd", cwd}}.dump();
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        shell::on_second_instance(std::move(app), std::move(args), std::move(cwd));
    };
    auto on_failure = [](std::string_view text) {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
        std::fflush(stderr);
    };

    auto builder = new_app_builder();
    builder.add_plugin(single_instance_plugin(on_launch, on_failure));
    builder.set_setup_step([](ApplicationHandle& app) -> std::expected<void, std::string> {
        std::printf("ready\n");
        std::fflush(stdout);
        std::thread([app] {
            std::string ignored;
            while (std::getline(std::cin, ignored)) {
            }
            app.exit(0);
        }).detach();
        return {};
    });
    const int code = run_application(std::move(builder), std::move(context),
                                     std::make_unique<HeadlessBackend>());
    std::fflush(nullptr);
    // Worker threads are still parked in the runtime; leave without
    // destructors, as the program does.
    std::_Exit(code);
}
