// The compiled-in loader page: brotli-compressed entries matched on the
// exact key, decoded anew on every lookup.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "framework/app/app_context.hpp"

namespace tarvo::context {

struct StoredAsset {
    std::string_view key;
    std::span<const std::uint8_t> data;
};

class CompiledAssetTable : public framework::AssetTable {
  public:
    CompiledAssetTable(std::vector<StoredAsset> entries,
                       std::vector<framework::HashSource> script_hashes);

    void prepare(framework::ApplicationHandle& app) const override;
    std::optional<std::vector<std::uint8_t>> lookup(std::string_view key) const override;
    std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> list_entries()
        const override;
    std::vector<framework::HashSource> hash_sources(std::string_view page_key) const override;

  private:
    std::vector<StoredAsset> entries_;
    std::vector<framework::HashSource> script_hashes_;
};

// One brotli stream decoded whole; nothing for a corrupt or cut-off stream.
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> data);

}  // namespace tarvo::context
