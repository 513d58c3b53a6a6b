// The page command bridge's native side: invoke key, split, gate, hand-over.
#include "framework/ipc/dispatch.hpp"

#include <sodium.h>

#include <cstdio>
#include <exception>

#include "framework/debug.hpp"
#include "framework/ipc/authority.hpp"
#include "framework/ipc/page_origin.hpp"

namespace tarvo::framework {

namespace {

constexpr std::string_view PLUGIN_PREFIX = "plugin:";
// A forged key may be of any length; the report stays one short line.
constexpr std::size_t MAX_REPORTED_KEY = 128;

struct PageMessage {
    std::optional<std::string> key;
    std::optional<std::string> command;
    nlohmann::json args = nlohmann::json::object();
};

PageMessage parse_message(std::string_view body) {
    PageMessage message;
    auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return message;
    if (auto key = json.find("key"); key != json.end() && key->is_string())
        message.key = key->get<std::string>();
    if (auto cmd = json.find("cmd"); cmd != json.end() && cmd->is_string())
        message.command = cmd->get<std::string>();
    if (auto args = json.find("args"); args != json.end() && !args->is_null())
        message.args = std::move(*args);
    return message;
}

// An empty expected key matches nothing, so a bridge set up without a key
// fails closed.
bool key_matches(const std::string& expected, const std::optional<std::string>& received) {
    return !expected.empty() && received && received->size() == expected.size() &&
           sodium_memcmp(received->data(), expected.data(), expected.size()) == 0;
}

// The expected key is never printed: standard error may be collected where
// pages' authors can read it.
void report_wrong_key(ReportBudget* budget, const std::optional<std::string>& received) {
    const auto admission = budget ? budget->admit() : ReportBudget::Admission{true, 0};
    std::string lines;
    if (admission.dropped_before > 0)
        lines = "page calls dropped: " + std::to_string(admission.dropped_before) +
                " more with an invoke key mismatch not reported\n";
    if (admission.write) {
        std::string shown = "none";
        if (received) {
            shown = debug_quote(received->size() > MAX_REPORTED_KEY
                                    ? received->substr(0, MAX_REPORTED_KEY) + "..."
                                    : *received);
        }
        lines += "page call dropped: invoke key mismatch (received " + shown + ")\n";
    }
    if (!lines.empty()) std::fputs(lines.c_str(), stderr);
}

struct PluginCommand {
    std::string_view plugin;
    std::string_view command;
};

// "plugin:NAME|COMMAND[|...]"; text after a second "|" is not part of the
// command that runs, though it was part of the key the gate looked up.
std::optional<PluginCommand> split_plugin_command(std::string_view text) {
    if (!text.starts_with(PLUGIN_PREFIX)) return std::nullopt;
    const auto rest = text.substr(PLUGIN_PREFIX.size());
    const auto bar = rest.find('|');
    if (bar == std::string_view::npos) return PluginCommand{rest, {}};
    const auto command = rest.substr(bar + 1);
    return PluginCommand{rest.substr(0, bar), command.substr(0, command.find('|'))};
}

std::string not_found(std::string_view command) {
    return "Command " + std::string(command) + " not found";
}

}  // namespace

void dispatch_page_call(const DispatchEnv& env, const std::string& window_label,
                        const std::string& webview_label, const std::string& page_url,
                        std::string_view body, std::shared_ptr<Responder> responder) {
    auto message = parse_message(body);
    if (!key_matches(env.invoke_key, message.key)) {
        report_wrong_key(env.wrong_key_lines.get(), message.key);
        return;  // no answer at all: the caller learns nothing
    }
    if (!message.command) {
        if (responder) responder->reject("page call without a command name");
        return;
    }
    const std::string& text = *message.command;

    const auto origin = page_origin(page_url, env.app_origin, env.frontend_url);
    PermissionAuthority::Lookup lookup;
    if (env.authority) lookup = env.authority->lookup(text, window_label, webview_label, origin);

    const auto plugin_command = split_plugin_command(text);
    if ((plugin_command || lookup.app_commands_gated) && text != CHANNEL_FETCH_COMMAND &&
        !lookup.grants) {
        if (responder) responder->reject("Command " + text + " not allowed by ACL");
        return;
    }

    CommandCall call{
        .command = plugin_command ? std::string(plugin_command->command) : text,
        .args = std::move(message.args),
        .window_label = window_label,
        .webview_label = webview_label,
        .page_url = page_url,
        .responder = responder,
    };
    // A handler that throws on a page's malformed arguments must not take the
    // event loop down with it; the page gets the reason instead.
    try {
        if (plugin_command) {
            if (!env.plugins)
                reject_unknown_plugin(call, plugin_command->plugin);
            else if (!env.plugins(plugin_command->plugin, call))
                reject_call(call, not_found(plugin_command->command));
        } else if (!env.handler || !env.handler(std::move(call))) {
            if (responder) responder->reject(not_found(text));
        }
    } catch (const std::exception& e) {
        if (responder) responder->reject(e.what());
    }
}

}  // namespace tarvo::framework
