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
#include <span>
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

// Data the native side queued for a page under a channel id; the page takes
// it with the channel's fetch command, one value per call, in order, and only
// from its own window's queue.
class ChannelPlugin final : public AppBoundPlugin {
  public:
    std::string_view name() const override;
    bool handle_command(std::string_view command, CommandCall& call) override;
};

// Events between pages: a page listens under an event name with a channel,
// and every emit reaches the matching listeners through their channels.
class EventPlugin final : public AppBoundPlugin {
  public:
    std::string_view name() const override { return "event"; }
    bool handle_command(std::string_view command, CommandCall& call) override;
    void on_page_gone(const std::string& label) override;

  private:
    struct Listener {
        std::uint64_t id;
        std::string window;
        std::string event;
        std::uint64_t channel;
    };
    void deliver(const ApplicationHandle& app, const std::optional<std::string>& to,
                 const std::string& event, const nlohmann::json& payload,
                 const std::string& source);

    std::mutex mutex_;
    std::vector<Listener> listeners_;
    std::uint64_t next_id_ = 1;
};

// Path texts, and the folders the program may use, by name.
class PathPlugin final : public AppBoundPlugin {
  public:
    std::string_view name() const override { return "path"; }
    bool handle_command(std::string_view command, CommandCall& call) override;
};

// Images held by number: made from pixels, an encoded file's bytes or a file.
class ImagePlugin final : public AppBoundPlugin {
  public:
    std::string_view name() const override { return "image"; }
    bool handle_command(std::string_view command, CommandCall& call) override;
};

class ImageResource final : public Resource {
  public:
    Image image;
};

// A PNG file's bytes as RGBA pixels, within the plugin's size bounds.
std::expected<Image, std::string> decode_png(std::span<const std::uint8_t> bytes);

// A menu or one of its entries, as a page holds it.
class MenuNode final : public Resource {
  public:
    enum class Kind { Menu, Submenu, Item, Check, Separator, Icon, Predefined };
    Kind kind = Kind::Item;
    std::uint64_t uid = 0;  // names the entry in the window system's callbacks
    std::string id;         // the page's name for it
    std::string text;
    bool enabled = true;
    bool checked = false;
    std::optional<Accelerator> accelerator;
    std::optional<Image> icon;
    std::string action;                    // Predefined
    std::optional<std::uint64_t> channel;  // where choosing it is reported
    std::string window;                    // the page's window
    std::vector<std::shared_ptr<MenuNode>> children;
};

// "Ctrl+Shift+K" and the like.
std::expected<Accelerator, std::string> parse_accelerator(std::string_view text);

struct MenuCommandCall;

class MenuPlugin final : public AppBoundPlugin, public std::enable_shared_from_this<MenuPlugin> {
  public:
    std::string_view name() const override { return "menu"; }
    bool handle_command(std::string_view command, CommandCall& call) override;
    void on_page_gone(const std::string& label) override;

  private:
    friend struct MenuCommandCall;
    MenuActivated activation();
    void activated(std::uint64_t uid, bool checked);
    void redraw(const ApplicationHandle& app);

    std::mutex mutex_;
    std::map<std::uint64_t, std::weak_ptr<MenuNode>> nodes_;
    std::map<std::string, std::shared_ptr<MenuNode>> shown_;  // window label -> its menu bar
    std::uint64_t next_uid_ = 1;
};

// Lets a page release what it holds by number.
class ResourcesPlugin final : public AppBoundPlugin {
  public:
    std::string_view name() const override { return "resources"; }
    bool handle_command(std::string_view command, CommandCall& call) override;
};

// The framework's own plugins, in the order they are registered, before the
// application's.
std::vector<PluginPtr> core_plugins();

// The version of the framework layer itself, as pages ask for it.
std::string_view framework_version();

// The kind of package the program runs from: "app" inside an application
// bundle, none otherwise.
std::optional<std::string> bundle_type_of(const std::string& executable_path);

}  // namespace tarvo::framework
