// The application context, assembled from constants in a fixed order. Only
// parsing constant texts can fail, and then the build of the program is
// wrong: the caller ends start-up.
#include "context/build_app_context.hpp"

#include "context/asset_table.hpp"
#include "context/generated.hpp"
#include "context/page_scripts.hpp"
#include "context/permissions.hpp"
#include "framework/debug.hpp"

namespace tarvo::context {

using namespace framework;
namespace gen = generated;

namespace {

// Only the fields with a counterpart here are carried; the build has checked
// that every other one keeps the framework's default.
std::expected<WindowDeclaration, std::string> main_window() {
    const auto& g = gen::MAIN_WINDOW;
    WindowDeclaration w;
    w.label = std::string(g.label);
    w.create = g.create;
    if (g.url_external) {
        auto url = parse_absolute_url(g.url);
        if (!url) return std::unexpected(std::string(url_parse_error_name(url.error())));
        w.url = WindowUrl::external(*url);
    } else {
        w.url = WindowUrl::local(std::string(g.url));
    }
    if (g.user_agent) w.user_agent = std::string(*g.user_agent);
    w.drag_drop_enabled = g.drag_drop_enabled;
    w.center = g.center;
    w.x = g.x;
    w.y = g.y;
    w.width = g.width;
    w.height = g.height;
    w.min_width = g.min_width;
    w.min_height = g.min_height;
    w.max_width = g.max_width;
    w.max_height = g.max_height;
    if (g.prevent_overflow) w.prevent_overflow = *g.prevent_overflow;
    if (g.prevent_overflow_margin) w.prevent_overflow = *g.prevent_overflow_margin;
    w.resizable = g.resizable;
    w.maximizable = g.maximizable;
    w.minimizable = g.minimizable;
    w.closable = g.closable;
    w.title = std::string(g.title);
    w.fullscreen = g.fullscreen;
    w.focus = g.focus;
    w.focusable = g.focusable;
    w.transparent = g.transparent;
    w.maximized = g.maximized;
    w.visible = g.visible;
    w.decorations = g.decorations;
    w.always_on_bottom = g.always_on_bottom;
    w.always_on_top = g.always_on_top;
    w.visible_on_all_workspaces = g.visible_on_all_workspaces;
    w.skip_taskbar = g.skip_taskbar;
    if (g.theme_dark) w.theme = *g.theme_dark ? WindowDeclaration::Theme::Dark : WindowDeclaration::Theme::Light;
    w.shadow = g.shadow;
    w.incognito = g.incognito;
    if (g.proxy_url) {
        auto url = parse_absolute_url(*g.proxy_url);
        if (!url) return std::unexpected(std::string(url_parse_error_name(url.error())));
        w.proxy_url = *url;
    }
    w.zoom_hotkeys_enabled = g.zoom_hotkeys_enabled;
    w.devtools = g.devtools;
    if (g.background_color) {
        const auto& c = *g.background_color;
        w.background_color = Rgba8{c[0], c[1], c[2], c[3]};
    }
    w.javascript_disabled = g.javascript_disabled;
    return w;
}

SecurityPolicy security_policy() {
    const auto& g = gen::SECURITY;
    SecurityPolicy p;
    if (g.content_policy) p.content_policy = std::string(*g.content_policy);
    if (g.dev_content_policy) p.dev_content_policy = std::string(*g.dev_content_policy);
    p.freeze_prototype = g.freeze_prototype;
    p.policy_edits_disabled = g.policy_edits_disabled;
    for (auto d : g.policy_edits_disabled_for) p.policy_edits_disabled_for.emplace_back(d);
    if (g.has_extra_headers) {
        p.extra_headers.emplace();
        for (const auto& h : g.extra_headers) p.extra_headers->emplace_back(h.name, h.value);
    }
    return p;
}

std::shared_ptr<const AssetTable> asset_table() {
    std::vector<StoredAsset> entries;
    for (std::size_t i = 0; i < gen::ASSET_COUNT; ++i)
        entries.push_back({gen::ASSETS[i].key, {gen::ASSETS[i].data, gen::ASSETS[i].size}});
    std::vector<HashSource> hashes;
    for (std::size_t i = 0; i < gen::SCRIPT_HASH_COUNT; ++i)
        hashes.push_back({HashSource::Kind::Script, std::string(gen::SCRIPT_HASHES[i])});
    return std::make_shared<CompiledAssetTable>(std::move(entries), std::move(hashes));
}

}  // namespace

std::expected<AppContext, std::string> build_app_context() {
    AppContext ctx;
    ctx.identity.product_name = std::string(gen::PRODUCT_NAME);
    ctx.identity.version_text = std::string(gen::VERSION);
    ctx.identity.identifier = std::string(gen::IDENTIFIER);
    auto window = main_window();
    if (!window) return std::unexpected(window.error());
    ctx.windows.push_back(std::move(*window));
    ctx.security = security_policy();
    ctx.global_api = true;

    auto dev_url = parse_absolute_url(gen::DEV_URL);
    if (!dev_url) return std::unexpected(std::string(url_parse_error_name(dev_url.error())));
    ctx.build.dev_url = *dev_url;
    ctx.build.frontend_dir = FrontendDist{FrontendDist::Kind::Directory, std::string(gen::FRONTEND_DIST), {}};
    for (auto file : gen::ICON_FILES) ctx.build.icon_files.emplace_back(file);

    nlohmann::ordered_json updater;
    updater["endpoints"] = nlohmann::json::array({std::string(gen::UPDATE_ENDPOINT)});
    updater["pubkey"] = std::string(gen::UPDATE_PUBKEY);
    ctx.update.emplace("updater", nlohmann::json(updater));

    ctx.assets = asset_table();

    ctx.identity.display_name = std::string(gen::PRODUCT_NAME);
    auto version = SemVer::parse(std::string(gen::VERSION));
    if (!version) return std::unexpected("Error(" + debug_quote(version.error()) + ")");
    ctx.identity.version = *version;
    ctx.identity.authors = std::string(gen::AUTHORS);
    ctx.identity.description = std::string(gen::DESCRIPTION);
    ctx.identity.package_name = std::string(gen::PACKAGE_NAME);

    auto permissions = build_permissions(ctx.catalogue);
    if (!permissions) return std::unexpected(permissions.error());
    ctx.permissions = std::move(*permissions);

    ctx.icon = RgbaIcon{{gen::ICON_RGBA, sizeof gen::ICON_RGBA}, 32, 32};
    ctx.page_scripts = page_scripts();
    return ctx;
}

}  // namespace tarvo::context
