// The framework's own plugins. Each answers the page commands it implements
// and reports any other command as not handled, which the gate turns into
// "Command <name> not found".
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app/app.hpp"
#include "framework/app/plugin.hpp"

namespace tarvo::framework {

// A plugin that holds on to the application it was initialised with, without
// keeping it alive: the application owns its plugins.
class AppBoundPlugin : public Plugin {
  public:
    std::expected<void, PlatformError> initialize(ApplicationHandle& app) override {
        core_ = app.core();
        return {};
    }

  protected:
    std::optional<ApplicationHandle> app() const {
        if (auto core = core_.lock()) return ApplicationHandle(std::move(core));
        return std::nullopt;
    }

  private:
    std::weak_ptr<AppCore> core_;
};

// Application queries: version, name, identifier, framework version, bundle type.
class AppPlugin final : public AppBoundPlugin {
  public:
    std::string_view name() const override { return "app"; }
    bool handle_command(std::string_view command, CommandCall& call) override;
};

// Queries and changes of the calling window.
class WindowPlugin final : public AppBoundPlugin {
  public:
    std::string_view name() const override { return "window"; }
    bool handle_command(std::string_view command, CommandCall& call) override;
};

class WebviewPlugin final : public AppBoundPlugin {
  public:
    std::string_view name() const override { return "webview"; }
    bool handle_command(std::string_view command, CommandCall& call) override;
};

// Core plugins registered for their names; their commands are not built yet.
class UnimplementedPlugin final : public Plugin {
  public:
    explicit UnimplementedPlugin(std::string name) : name_(std::move(name)) {}
    std::string_view name() const override { return name_; }

  private:
    std::string name_;
};

// Data the native side queues for a page under a channel id; the page takes
// it with the channel's fetch command, one value per call, in order.
class ChannelPlugin final : public Plugin {
  public:
    std::string_view name() const override;
    bool handle_command(std::string_view command, CommandCall& call) override;

    void send(std::uint64_t channel, nlohmann::json value);

  private:
    std::mutex mutex_;
    std::map<std::uint64_t, std::deque<nlohmann::json>> queues_;
};

// The version of the framework layer itself, as pages ask for it.
std::string_view framework_version();

// The kind of package the program runs from: "app" inside an application
// bundle, none otherwise.
std::optional<std::string> bundle_type_of(const std::string& executable_path);

}  // namespace tarvo::framework
