/*
 * Provides the `updater` plugin, which refuses to initialize when the application's updater
 * settings do not parse, and otherwise records launch details and keeps a non-owning link to the
 * application core. Page commands are passed to handle_updater_command through a handle rebuilt
 * from that link. The plugin also carries the runner used to ask for administrator rights, which
 * privileged_runner_of finds by scanning the application's plugins.
 */
#include "framework/updater/updater_plugin.hpp"

#include "framework/app/app.hpp"
#include "framework/app/app_core.hpp"
#include "framework/updater/launch.hpp"
#include "framework/updater/updater_commands.hpp"
#include "framework/updater/updater_settings.hpp"

namespace tarvo::framework {

namespace {

class UpdaterPlugin final : public Plugin {
  public:
    explicit UpdaterPlugin(std::shared_ptr<const PrivilegedRunner> privileged)
        : privileged_(std::move(privileged)) {}
    const std::shared_ptr<const PrivilegedRunner>& privileged() const { return privileged_; }

    std::string_view name() const override { return "updater"; }

    std::expected<void, PlatformError> initialize(ApplicationHandle& app) override {
        if (auto settings = read_updater_settings(app.context().update); !settings) {
            const auto& e = settings.error();
            // An insecure-transport failure is reported by its name alone, and every other failure
            // by its name and text.
            const std::string why = e.kind == UpdateError::Kind::InsecureTransportProtocol
                                        ? e.name()
                                        : e.name() + ": " + e.text();
            return std::unexpected(
                PlatformError::setup("plugin `updater` failed to initialize: " + why));
        }
        // Before any update can move the executable or change the arguments' source.
        record_launch_info();
        core_ = app.core();
        return {};
    }

    bool handle_command(std::string_view command, CommandCall& call) override {
        // Once the core is gone, no command is claimed, so the caller sees false as it would for
        // an unknown command.
        auto core = core_.lock();
        if (!core) return false;
        return handle_updater_command(ApplicationHandle(std::move(core)), command, call);
    }

  private:
    std::shared_ptr<const PrivilegedRunner> privileged_;
    std::weak_ptr<AppCore> core_;
};

}  // namespace

PluginPtr updater_plugin(std::shared_ptr<const PrivilegedRunner> privileged) {
    if (!privileged) privileged = std::make_shared<const PkexecRunner>();
    return std::make_shared<UpdaterPlugin>(std::move(privileged));
}

std::shared_ptr<const PrivilegedRunner> privileged_runner_of(const ApplicationHandle& app) {
    // The first UpdaterPlugin in the list wins; only its runner is returned.
    for (const auto& plugin : app.core()->plugins)
        if (const auto* updater = dynamic_cast<const UpdaterPlugin*>(plugin.get()))
            return updater->privileged();
    return std::make_shared<const PkexecRunner>();
}

}  // namespace tarvo::framework
