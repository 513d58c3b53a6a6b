// PNG files' bytes as a page hands them to the image plugin, decoded into
// RGBA pixels. Each chunk's CRC is set right before decoding, so mutated
// headers, palettes and data reach the decoder instead of its CRC check.
// A decoded image must hold exactly width x height x 4 bytes within the
// plugin's bounds.
#include <zlib.h>

#include <cstring>
#include <vector>

#include "framework/plugins/core_plugins.hpp"

using namespace tarvo::framework;

namespace {

std::uint32_t read_be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

void write_be32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

void fix_crcs(std::vector<std::uint8_t>& png) {
    static constexpr std::uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (png.size() < 8 || std::memcmp(png.data(), SIGNATURE, 8) != 0) return;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = read_be32(&png[at]);
        if (length > png.size() - at - 12) break;
        write_be32(&png[at + 8 + length],
                   static_cast<std::uint32_t>(crc32(0, &png[at + 4], length + 4)));
        at += 12 + length;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> png(data, data + size);
    fix_crcs(png);
    const auto image = decode_png(png);
    if (image &&
        (image->width == 0 || image->height == 0 || image->width > 16384 || image->height > 16384 ||
         image->rgba.size() != std::size_t{image->width} * image->height * 4))
        __builtin_trap();
    return 0;
}
