// Runs an application on the headless backend in a thread of its own, which
// plays the main thread, so a test can act from outside like a worker would.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "framework/app/app.hpp"
#include "framework/app/app_core.hpp"
#include "framework/backend/headless/headless_backend.hpp"

namespace tarvo::test_support {

// A small asset table of exact keys; "broken" holds data that is not brotli.
class MapAssetTable : public framework::AssetTable {
  public:
    std::map<std::string, std::string, std::less<>> entries;
    mutable int prepared = 0;
    void prepare(framework::ApplicationHandle&) const override { ++prepared; }
    std::optional<std::vector<std::uint8_t>> lookup(std::string_view key) const override {
        auto it = entries.find(key);
        if (it == entries.end() || it->second == "<corrupt>") return std::nullopt;
        return std::vector<std::uint8_t>(it->second.begin(), it->second.end());
    }
    std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> list_entries()
        const override {
        return {};
    }
    std::vector<framework::HashSource> hash_sources(std::string_view) const override { return {}; }
};

inline framework::AppContext minimal_context() {
    framework::AppContext ctx;
    ctx.identity.product_name = "Tarvo";
    ctx.identity.identifier = "com.tarvo.test";
    ctx.identity.version = *framework::SemVer::parse("1.0.7");
    framework::WindowDeclaration main;
    main.title = "Tarvo";
    main.width = 1024;
    main.height = 768;
    ctx.windows.push_back(main);
    auto assets = std::make_shared<MapAssetTable>();
    assets->entries["/index.html"] = "<!DOCTYPE html><html></html>";
    ctx.assets = assets;
    return ctx;
}

class TestApp {
  public:
    framework::HeadlessBackend* backend = nullptr;
    std::shared_ptr<std::promise<framework::ApplicationHandle>> ready =
        std::make_shared<std::promise<framework::ApplicationHandle>>();
    std::future<int> exit_code;

    // Starts the app; `setup` runs as the setup step after the handle is published.
    void start(framework::AppBuilder builder, framework::AppContext context,
               std::function<void(framework::HeadlessBackend&)> configure = {}) {
        auto be = std::make_unique<framework::HeadlessBackend>();
        backend = be.get();
        if (configure) configure(*backend);
        auto promise = ready;
        builder.set_setup_step(
            [promise, inner = std::move(setup_)](
                framework::ApplicationHandle& app) -> std::expected<void, std::string> {
                std::expected<void, std::string> result;
                if (inner) result = inner(app);
                promise->set_value(app);
                return result;
            });
        exit_code = std::async(std::launch::async, [b = std::move(builder), c = std::move(context),
                                                    be = std::move(be)]() mutable {
            return framework::run_application(std::move(b), std::move(c), std::move(be));
        });
        handle_.emplace(ready->get_future().get());
    }

    void set_setup(framework::SetupStep step) { setup_ = std::move(step); }
    framework::ApplicationHandle& app() { return *handle_; }

    // Ends the application and waits until every task it spawned is gone,
    // so nothing of it reaches the next test.
    int stop() {
        if (handle_) handle_->exit(0);
        const int code = exit_code.get();
        if (handle_ && !handle_->core()->tasks.wait_until_gone(std::chrono::seconds(10))) {
            std::fprintf(stderr, "a task of the test application outlived it by ten seconds\n");
            std::abort();
        }
        return code;
    }

  private:
    framework::SetupStep setup_;
    std::optional<framework::ApplicationHandle> handle_;
};

}  // namespace tarvo::test_support
