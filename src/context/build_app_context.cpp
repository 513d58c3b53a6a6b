// The application context, assembled from constants in a fixed order. Only
// parsing constant texts can fail, and then the build of the program is
// wrong: the caller ends start-up.
#include "context/build_app_context.hpp"

#include "context/asset_table.hpp"
#include "context/generated.hpp"
#include "context/main_window.hpp"
#include "context/page_scripts.hpp"
#include "context/permissions.hpp"
#include "framework/debug.hpp"

namespace tarvo::context {

using namespace framework;
namespace gen = generated;

namespace {

// Copies the generated security settings into owned strings. The extra headers stay an empty
// optional unless has_extra_headers is set, so a set flag with no headers gives an engaged empty
// list, which differs from having none.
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

// Each script hash becomes a Script-kind hash source, and the table hands the same list to every
// page.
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
    ctx.windows.push_back(gen::main_window());
    ctx.security = security_policy();
    ctx.global_api = true;

    auto dev_url = parse_absolute_url(gen::DEV_URL);
    // Only the name of the parse error is reported, not the text that failed.
    if (!dev_url) return std::unexpected(std::string(url_parse_error_name(dev_url.error())));
    ctx.build.dev_url = *dev_url;
    ctx.build.frontend_dir =
        FrontendDist{FrontendDist::Kind::Directory, std::string(gen::FRONTEND_DIST), {}};
    for (auto file : gen::ICON_FILES) ctx.build.icon_files.emplace_back(file);

    // Builds the updater settings in the same shape as a configuration section: a list holding one
    // endpoint, and the public key.
    nlohmann::ordered_json updater;
    updater["endpoints"] = nlohmann::json::array({std::string(gen::UPDATE_ENDPOINT)});
    updater["pubkey"] = std::string(gen::UPDATE_PUBKEY);
    ctx.update.emplace("updater", nlohmann::json(updater));

    ctx.assets = asset_table();

    ctx.identity.display_name = std::string(gen::PRODUCT_NAME);
    // The version is parsed from the same text that is stored as version_text. On failure the
    // quoted error is wrapped as Error(...).
    auto version = SemVer::parse(std::string(gen::VERSION));
    if (!version) return std::unexpected("Error(" + debug_quote(version.error()) + ")");
    ctx.identity.version = *version;
    ctx.identity.authors = std::string(gen::AUTHORS);
    ctx.identity.description = std::string(gen::DESCRIPTION);
    ctx.identity.package_name = std::string(gen::PACKAGE_NAME);

    // The permission table is built against the context's catalogue, and its error text is passed
    // up unchanged.
    auto permissions = build_permissions(ctx.catalogue);
    if (!permissions) return std::unexpected(permissions.error());
    ctx.permissions = std::move(*permissions);

    // The icon's dimensions are fixed at 32 by 32, while its byte length comes from the size of
    // the generated array. For RGBA pixels that matching length is 32 × 32 × 4 = 4096 bytes.
    ctx.icon = RgbaIcon{{gen::ICON_RGBA, sizeof gen::ICON_RGBA}, 32, 32};
    ctx.page_scripts = page_scripts();
    return ctx;
}

}  // namespace tarvo::context
