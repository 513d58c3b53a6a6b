/*
 * Stores the package as a list of 1 MiB blocks that fill in turn. append copies into the tail of
 * the last block and opens a new block only when that one is full, so bytes already stored never
 * move. blocks() exposes the filled parts without copying, and contiguous() joins them into one
 * vector.
 */
#include "framework/updater/package_buffer.hpp"

#include <algorithm>
#include <cstring>

namespace tarvo::framework {

void PackageBuffer::append(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        if (blocks_.empty() || last_fill_ == BLOCK_SIZE) {
            // Pages of a block are only backed once written.
            blocks_.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(BLOCK_SIZE));
            last_fill_ = 0;
        }
        // With 1,048,000 bytes in the last block and 1,000 arriving, 576 fill it and the remaining
        // 424 start a new block.
        const std::size_t n = std::min(bytes.size(), BLOCK_SIZE - last_fill_);
        std::memcpy(blocks_.back().get() + last_fill_, bytes.data(), n);
        last_fill_ += n;
        size_ += n;
        bytes = bytes.subspan(n);
    }
}

std::vector<std::span<const std::uint8_t>> PackageBuffer::blocks() const {
    std::vector<std::span<const std::uint8_t>> out;
    for (std::size_t i = 0; i < blocks_.size(); ++i)
        out.emplace_back(blocks_[i].get(), i + 1 == blocks_.size() ? last_fill_ : BLOCK_SIZE);
    return out;
}

std::vector<std::uint8_t> PackageBuffer::contiguous() const {
    std::vector<std::uint8_t> out;
    out.reserve(size_);
    for (auto block : blocks()) out.insert(out.end(), block.begin(), block.end());
    return out;
}

}  // namespace tarvo::framework
