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

WindowDeclaration main_window() {
    WindowDeclaration w;  // every field not set here keeps the framework's default
    w.label = std::string(gen::WINDOW_LABEL);
    w.url = WindowUrl::local(std::string(gen::WINDOW_URL));
    w.title = std::string(gen::WINDOW_TITLE);
    w.width = gen::WINDOW_WIDTH;
    w.height = gen::WINDOW_HEIGHT;
    w.min_width = gen::WINDOW_MIN_WIDTH;
    w.min_height = gen::WINDOW_MIN_HEIGHT;
    w.devtools = gen::WINDOW_DEVTOOLS;
    return w;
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
    ctx.windows.push_back(main_window());
    ctx.security = SecurityPolicy{};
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
