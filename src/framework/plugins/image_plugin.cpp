/*
 * Turns raw RGBA bytes, PNG bytes or a PNG file into an Image and stores it among the calling
 * page's held objects. The page gets back a resource number. "rgba" and "size" read a held image
 * back through that number, and ResourcesPlugin's "close" releases any held object by number.
 * decode_png is the shared path for both PNG sources: it reads the header, checks the limits, then
 * decodes into 8-bit RGBA.
 */
#include <png.h>

#include <fstream>

#include "framework/plugins/args.hpp"
#include "framework/plugins/core_plugins.hpp"

namespace tarvo::framework {

namespace {

// Bounds that keep one page's image within reason: about 64 MiB of pixels.
constexpr std::uint32_t MAX_SIDE = 16384;
// 1 << 24 is 16,777,216 pixels, for example exactly 4096 by 4096; at 4 bytes a pixel that is 64
// MiB. 16384 by 16384 passes MAX_SIDE but is refused by this limit.
constexpr std::uint64_t MAX_PIXELS = std::uint64_t{1} << 24;
// 64 << 20 is 67,108,864 bytes. It is checked against the file's size before any byte is read.
constexpr std::uintmax_t MAX_FILE = 64u << 20;

// Requires a JSON array whose every element passes whole_in for 0 to 255. One element outside that
// range, such as 256, rejects the whole list.
std::vector<std::uint8_t> byte_list(const args::Reader& in, std::string_view field) {
    const auto& value = in.any(field);
    if (!value.is_array()) in.wrong(field, "a list of bytes (whole numbers from 0 to 255)");
    std::vector<std::uint8_t> out;
    out.reserve(value.size());
    for (const auto& b : value) {
        const auto byte = args::whole_in(b, 0, 255);
        if (!byte) in.wrong(field, "a list of bytes (whole numbers from 0 to 255)");
        out.push_back(static_cast<std::uint8_t>(*byte));
    }
    return out;
}

}  // namespace

// Uses libpng's simplified API in two steps, so the size limits apply to the header before any
// pixel buffer is allocated. Each failure path frees the png_image and returns a readable reason.
std::expected<Image, std::string> decode_png(std::span<const std::uint8_t> bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        std::string why = image.message;
        png_image_free(&image);
        return std::unexpected("not a PNG image this program can read (" + why + ")");
    }
    // The product is taken in 64 bits. A zero side or any side over 16384 is refused before it.
    if (image.width == 0 || image.height == 0 || image.width > MAX_SIDE ||
        image.height > MAX_SIDE || std::uint64_t{image.width} * image.height > MAX_PIXELS) {
        png_image_free(&image);
        return std::unexpected("the image is larger than " + std::to_string(MAX_PIXELS) +
                               " pixels");
    }
    // Asking for RGBA makes libpng convert any PNG colour type, so the result always has 4 bytes a
    // pixel.
    image.format = PNG_FORMAT_RGBA;
    // With the format set to RGBA, PNG_IMAGE_SIZE gives width x height x 4 bytes, the buffer that
    // finish_read fills.
    Image out{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
        std::string why = image.message;
        png_image_free(&image);
        return std::unexpected("the PNG image is damaged (" + why + ")");
    }
    return out;
}

bool ImagePlugin::handle_command(std::string_view command, CommandCall& call) {
    if (command != "new" && command != "from_bytes" && command != "from_path" &&
        command != "rgba" && command != "size")
        return false;
    args::run(call, [&] {
        const args::Reader in(command, call.args);
        const auto app = this->app();
        if (!app) in.fail("the application is gone");
        auto& resources = app->resources();
        // Wraps the image in a shared ImageResource and adds it to the caller's page. The reply is
        // the number that the page later passes as rid.
        auto keep = [&](Image image) {
            auto held = std::make_shared<ImageResource>();
            held->image = std::move(image);
            reply_to_call(call, resources.add(call.window_label, std::move(held)));
        };
        if (command == "new") {
            const auto width = static_cast<std::uint32_t>(in.whole("width", 1, MAX_SIDE));
            const auto height = static_cast<std::uint32_t>(in.whole("height", 1, MAX_SIDE));
            // Refuses shapes over the pixel limit before the byte list is read, for example 5000
            // by 5000.
            if (std::uint64_t{width} * height > MAX_PIXELS)
                in.fail("the image is larger than " + std::to_string(MAX_PIXELS) + " pixels");
            Image image{width, height, byte_list(in, "rgba")};
            // The byte count must match the shape; for example, 2 by 3 needs 24 bytes, and the
            // message gives that count and the one received.
            if (!image.valid())
                in.wrong("rgba", "width x height x 4 bytes (" +
                                     std::to_string(std::uint64_t{width} * height * 4) + "), not " +
                                     std::to_string(image.rgba.size()));
            keep(std::move(image));
        } else if (command == "from_bytes") {
            auto decoded = decode_png(byte_list(in, "bytes"));
            if (!decoded) in.fail(decoded.error());
            keep(std::move(*decoded));
        } else if (command == "from_path") {
            const auto path = in.text("path");
            std::error_code ec;
            // file_size reports a missing or unreadable path through ec instead of throwing, so
            // the failure comes back with the system's message.
            const auto size = std::filesystem::file_size(path, ec);
            if (ec) in.fail("cannot read " + path + ": " + ec.message());
            if (size > MAX_FILE)
                in.fail(path + " is larger than " + std::to_string(MAX_FILE) + " bytes");
            std::ifstream file(path, std::ios::binary);
            // The buffer is exactly the reported size. A short read makes file.read fail and the
            // call is refused.
            std::vector<std::uint8_t> bytes(size);
            if (!file.read(reinterpret_cast<char*>(bytes.data()),
                           static_cast<std::streamsize>(size)))
                in.fail("cannot read " + path);
            auto decoded = decode_png(bytes);
            if (!decoded) in.fail(path + ": " + decoded.error());
            keep(std::move(*decoded));
        } else {
            const auto rid = in.id("rid");
            // The rid is looked up among the caller's page's held objects as an image.
            auto held = resources.get<ImageResource>(call.window_label, rid);
            if (!held) in.fail("this page holds no image " + std::to_string(rid));
            if (command == "size") {
                reply_to_call(call, {{"width", held->image.width}, {"height", held->image.height}});
            } else {
                reply_to_call(call, held->image.rgba);
            }
        }
    });
    return true;
}

bool ResourcesPlugin::handle_command(std::string_view command, CommandCall& call) {
    if (command != "close") return false;
    args::run(call, [&] {
        const args::Reader in(command, call.args);
        const auto rid = in.id("rid");
        const auto app = this->app();
        // An application that is gone and a number the page does not hold both give the same
        // refusal.
        if (!app || !app->resources().close(call.window_label, rid))
            in.fail("this page holds nothing under " + std::to_string(rid));
        reply_to_call(call, nullptr);
    });
    return true;
}

}  // namespace tarvo::framework
