// The running application's shared state behind every handle.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/app/app.hpp"
#include "framework/ipc/page_bridge.hpp"
#include "framework/runtime/runtime.hpp"

namespace tarvo::framework {

class AppCore : public BackendHost, public std::enable_shared_from_this<AppCore> {
  public:
    AppCore(AppContext context, std::unique_ptr<Backend> backend, std::vector<PluginPtr> plugins,
            CommandHandler handler, SetupStep setup);

    AppContext context;
    std::unique_ptr<Backend> backend;
    std::vector<PluginPtr> plugins;  // in registration order
    CommandHandler handler;
    SetupStep setup;
    std::unique_ptr<PageBridge> bridge;
    ResourceTable resources;
    ChannelQueues channels;
    // What the application spawns on the runtime; it ends when the loop does.
    TaskGroup tasks;

    // Window registry: labels in creation order. A label is taken from the
    // moment a window is opened, before its native window exists.
    bool has_window(std::string_view label) const;
    bool register_window(const std::string& label);
    void unregister_window(const std::string& label);
    std::vector<std::string> labels() const;
    // The origin of the address a window was opened with; app-local answers
    // to that window name it as the origin they allow.
    std::string opener_origin(const std::string& label) const;

    // Runs `work` on the main thread: at once when already there.
    bool on_main(std::function<void()> work);
    bool post(std::function<void()> work);

    std::expected<void, PlatformError> create_native(const WindowDeclaration& decl);
    void exit(int code);
    void exit_then(std::function<void()> after);
    // Plugins told once; the loop then ends with `code`.
    void run_exit_path(int code);

    int run();

    // BackendHost
    void on_page_message(const std::string& label, const std::string& page_url,
                         std::string_view body, std::shared_ptr<Responder> responder) override;
    AssetResponse serve_asset(const std::string& label, const std::string& request_url) override;
    void on_window_destroyed(const std::string& label) override;
    void on_document_replaced(const std::string& label) override;
    // Plugins, resources and channels let go of the page in `label`.
    void page_gone(const std::string& label);

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> registry_;
    std::map<std::string, std::string> opener_origins_;
    std::atomic<bool> running_{false};
    std::atomic<bool> exit_started_{false};
    std::function<void()> after_exit_;
};

}  // namespace tarvo::framework
