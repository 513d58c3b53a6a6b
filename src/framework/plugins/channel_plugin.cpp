/*
 * Serves the channel plugin's one command, fetch. It replies with the next value queued for the
 * calling window under the given id, or rejects the call when nothing is queued.
 */
#include "framework/ipc/dispatch.hpp"
#include "framework/plugins/args.hpp"
#include "framework/plugins/core_plugins.hpp"

namespace tarvo::framework {

std::string_view ChannelPlugin::name() const { return CHANNEL_PLUGIN_NAME; }

bool ChannelPlugin::handle_command(std::string_view command, CommandCall& call) {
    if (command != "fetch") return false;
    args::run(call, [&] {
        // Any non-negative whole number is accepted as the id. An unknown id, including 0, is
        // rejected as "has no data".
        const auto id = args::Reader("fetch", call.args)
                            .whole("id", 0, std::numeric_limits<std::uint64_t>::max());
        const auto app = this->app();
        // The lookup uses the calling window's label, so a page takes values only from its own
        // window's queue.
        auto value = app ? app->take_from_channel(call.window_label, id) : std::nullopt;
        if (value) {
            reply_to_call(call, *value);
        } else {
            reject_call(call, "channel " + std::to_string(id) + " has no data");
        }
    });
    return true;
}

}  // namespace tarvo::framework
