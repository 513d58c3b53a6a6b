// One idle customer-screen check as the loop runs it, off the main thread: two
// displays and the customer screen already open, so the check only looks the
// windows up and asks the main thread for the displays, then returns.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "../../tests/support/test_app.hpp"
#include "context/build_app_context.hpp"
#include "shell/customer_screen.hpp"

using namespace tarvo;
using namespace tarvo::framework;
using namespace std::chrono_literals;

namespace {

// Waits for the placement task the opening check started, so that it cannot
// land on the main thread in the middle of the measurement.
bool wait_for_placement(test_support::TestApp& app) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < end) {
        auto screen = app.backend->window(shell::CUSTOMER_SCREEN_LABEL);
        if (screen && screen->frame && screen->focus_requests > 0) {
            app.backend->drain();
            return true;
        }
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// The benchmark's own thread is not the application's main thread, so every
// query it makes crosses to the main thread and waits, as a runtime worker's does.
void BM_IdleCheckFromWorker(benchmark::State& state) {
    test_support::TestApp app;
    app.start(new_app_builder(), *context::build_app_context(), [](HeadlessBackend& b) {
        b.set_monitors({headless_monitor("DUMMY0", 0), headless_monitor("DUMMY1", 1920)});
    });
    shell::sync_customer_screen_window(app.app());
    if (!wait_for_placement(app)) {
        state.SkipWithError("the customer screen was not opened and placed");
        app.stop();
        return;
    }
    const int created = app.backend->windows_created();

    for (auto _ : state) shell::sync_customer_screen_window(app.app());

    if (app.backend->windows_created() != created ||
        !find_window(app.app(), shell::CUSTOMER_SCREEN_LABEL))
        state.SkipWithError("the idle check opened or closed a window");
    app.stop();
}
// Real time: the caller spends the check mostly waiting for the main thread.
BENCHMARK(BM_IdleCheckFromWorker)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
