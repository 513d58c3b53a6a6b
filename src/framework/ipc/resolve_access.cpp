// The gate's lookup: which grants of the table cover this command for this
// page in this window.
#include <algorithm>

#include "framework/ipc/permissions.hpp"

namespace tarvo::framework {

namespace {

bool origin_matches(const GrantOrigin& grant, const PageOrigin& page) {
    if (grant.kind == GrantOrigin::Kind::Local) return page.kind == PageOrigin::Kind::Local;
    return page.kind == PageOrigin::Kind::Remote && grant.remote_url &&
           grant.remote_url->matches(page.url);
}

bool any_matches(const std::vector<ShellPattern>& patterns, std::string_view label) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const ShellPattern& p) { return p.matches(label); });
}

// Web-view patterns are tried first: they name the narrower target.
bool covers(const CommandGrant& grant, std::string_view window, std::string_view webview,
            const PageOrigin& page) {
    return origin_matches(grant.origin, page) &&
           (any_matches(grant.webviews, webview) || any_matches(grant.windows, window));
}

}  // namespace

std::optional<std::vector<CommandGrant>> resolve_command_access(const PermissionTable& table,
                                                                std::string_view command,
                                                                std::string_view window_label,
                                                                std::string_view webview_label,
                                                                const PageOrigin& origin) {
    // A deny refuses only the pages and windows it covers, so an empty or
    // non-matching `denied` never takes anything away.
    if (auto denied = table.denied.find(command); denied != table.denied.end()) {
        for (const auto& grant : denied->second) {
            if (covers(grant, window_label, webview_label, origin)) return std::nullopt;
        }
    }
    const auto allowed = table.allowed.find(command);
    if (allowed == table.allowed.end()) return std::nullopt;
    std::vector<CommandGrant> found;
    for (const auto& grant : allowed->second) {
        if (covers(grant, window_label, webview_label, origin)) found.push_back(grant);
    }
    if (found.empty()) return std::nullopt;
    return found;
}

}  // namespace tarvo::framework
