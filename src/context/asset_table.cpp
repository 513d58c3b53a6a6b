/*
 * Serves the compiled-in assets from key and byte views that point at the generated data, so no
 * bytes are copied. lookup scans the entries in order and decodes the first one whose key matches;
 * list_entries hands out the still-compressed bytes. hash_sources gives the same script hashes
 * whatever page key it is asked about, and prepare does nothing. brotli_decode feeds the whole
 * input at once and collects output in 16 KiB rounds until the stream ends.
 */
#include "context/asset_table.hpp"

#include <brotli/decode.h>

#include <memory>

namespace tarvo::context {

CompiledAssetTable::CompiledAssetTable(std::vector<StoredAsset> entries,
                                       std::vector<framework::HashSource> script_hashes)
    : entries_(std::move(entries)), script_hashes_(std::move(script_hashes)) {}

void CompiledAssetTable::prepare(framework::ApplicationHandle&) const {}

// With duplicate keys the first entry wins. A matching entry whose data fails to decode gives
// nullopt, the same answer as a missing key.
std::optional<std::vector<std::uint8_t>> CompiledAssetTable::lookup(std::string_view key) const {
    for (const auto& entry : entries_)
        if (entry.key == key) return brotli_decode(entry.data);
    return std::nullopt;
}

std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>>
CompiledAssetTable::list_entries() const {
    std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> out;
    for (const auto& entry : entries_) out.emplace_back(entry.key, entry.data);
    return out;
}

std::vector<framework::HashSource> CompiledAssetTable::hash_sources(std::string_view) const {
    return script_hashes_;  // no page has hash sources of its own
}

std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> data) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state) return std::nullopt;
    std::vector<std::uint8_t> out;
    // The compressed size is only a first guess at the output size; the vector grows past it as
    // rounds are appended.
    out.reserve(data.size());
    const std::uint8_t* next_in = data.data();
    std::size_t avail_in = data.size();
    std::uint8_t chunk[16384];
    while (true) {
        std::uint8_t* next_out = chunk;
        std::size_t avail_out = sizeof chunk;
        const auto result = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in,
                                                          &avail_out, &next_out, nullptr);
        // Whatever this round wrote is kept before the result is looked at, so the bytes of the
        // final round are not lost on success.
        out.insert(out.end(), chunk, next_out);
        if (result == BROTLI_DECODER_RESULT_SUCCESS)
            return avail_in == 0 ? std::optional(std::move(out)) : std::nullopt;
        // The chunk filled up, so loop again with an empty one. A request for more input is
        // treated as an error below, because all the input was already given.
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        return std::nullopt;  // an error, or input that ends mid-stream
    }
}

}  // namespace tarvo::context
