// The downloaded package in memory: blocks that fill one after the other,
// so growing never copies what arrived and the peak stays near the size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tarvo::framework {

class PackageBuffer {
  public:
    static constexpr std::size_t BLOCK_SIZE = std::size_t{1} << 20;

    PackageBuffer() = default;
    explicit PackageBuffer(std::span<const std::uint8_t> bytes) { append(bytes); }

    void append(std::span<const std::uint8_t> bytes);
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // The bytes in order, as filled blocks.
    std::vector<std::span<const std::uint8_t>> blocks() const;
    // One contiguous copy, for the rare reader that needs it.
    std::vector<std::uint8_t> contiguous() const;

  private:
    std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
    std::size_t last_fill_ = 0;  // bytes used in the last block
    std::size_t size_ = 0;
};

}  // namespace tarvo::framework
