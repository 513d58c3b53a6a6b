/*
 * Resolves "manifest:identifier" permission references against a catalogue and reports each
 * reachable permission to a visitor, recursing depth-first through permission sets. A per-call
 * Expander holds the catalogue, the visitor, the set of full names already visited and a stack of
 * sets being expanded. expand splits and looks up one reference, and expand_set feeds each set
 * member back through expand. Errors propagate upward, with each enclosing set appending its name.
 */
#include "references.hpp"

#include <algorithm>
#include <vector>

namespace tarvo::gen_permissions {

namespace {

struct Expander {
    const framework::PermissionCatalogue& catalogue;
    const PermissionVisitor& visit;
    std::set<std::string>& seen;
    std::vector<std::string> open_sets;

    std::expected<void, std::string> expand(std::string_view reference) {
        // Splitting at the last colon lets a manifest key contain colons: "a:b:c" gives manifest
        // "a:b" and identifier "c". A reference with an empty manifest or identifier is rejected.
        const auto colon = reference.rfind(':');
        if (colon == std::string_view::npos || colon == 0 || colon + 1 == reference.size())
            return std::unexpected("permission reference `" + std::string(reference) +
                                   "` is not of the form manifest:identifier");
        const std::string manifest_key(reference.substr(0, colon));
        const std::string id(reference.substr(colon + 1));
        const auto manifest = catalogue.manifests.find(manifest_key);
        if (manifest == catalogue.manifests.end())
            return std::unexpected("permission reference `" + std::string(reference) +
                                   "`: no manifest `" + manifest_key + "`");

        const framework::PermissionSetDef* set = nullptr;
        // "default" picks the default set only when the manifest has one; otherwise it is looked
        // up like any identifier. Sets are tried before permissions, so a set shadows a permission
        // with the same identifier.
        if (id == "default" && manifest->second.default_set) {
            set = &*manifest->second.default_set;
        } else if (auto s = manifest->second.set_defs.find(id);
                   s != manifest->second.set_defs.end()) {
            set = &s->second;
        }
        const std::string full = manifest_key + ":" + id;
        if (set) return expand_set(full, manifest_key, *set);

        const auto permission = manifest->second.permission_defs.find(id);
        if (permission == manifest->second.permission_defs.end())
            return std::unexpected("permission reference `" + std::string(reference) +
                                   "`: manifest `" + manifest_key + "` has no permission or set `" +
                                   id + "`");
        // A permission reached through several sets is visited only the first time.
        if (seen.insert(full).second) visit(manifest_key, permission->second);
        return {};
    }

    std::expected<void, std::string> expand_set(const std::string& full,
                                                const std::string& manifest_key,
                                                const framework::PermissionSetDef& set) {
        // open_sets is only the current nesting path, so a set reached from two sibling branches
        // is fine. Only a real cycle, such as A containing B and B containing A, fails.
        if (std::find(open_sets.begin(), open_sets.end(), full) != open_sets.end())
            return std::unexpected("permission set `" + full + "` contains itself");
        open_sets.push_back(full);
        for (const auto& member : set.members) {
            // A bare member resolves in the set's own manifest, so member "x" of set "m:s" becomes
            // "m:x".
            const auto r = member.find(':') == std::string::npos
                               ? expand(manifest_key + ":" + member)
                               : expand(member);
            if (!r) return std::unexpected(r.error() + " (member of `" + full + "`)");
        }
        open_sets.pop_back();
        return {};
    }
};

}  // namespace

std::expected<void, std::string> expand_reference(const framework::PermissionCatalogue& catalogue,
                                                  std::string_view reference,
                                                  const PermissionVisitor& visit,
                                                  std::set<std::string>* seen) {
    std::set<std::string> local_seen;
    // Without a caller-supplied set, duplicates are suppressed within this call only. Passing one
    // shares suppression across calls and collects the visited names.
    Expander expander{catalogue, visit, seen ? *seen : local_seen, {}};
    return expander.expand(reference);
}

}  // namespace tarvo::gen_permissions
