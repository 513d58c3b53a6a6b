// Build tool: reads the application configuration, the window icon and the
// loader's build output, and writes them as C++ constants: the assets
// brotli-compressed with their script hash sources, the icon as raw RGBA
// pixels, and the identity, window, policy and update settings, each
// checked on the way (see app_config.hpp).
//
// gen_context <config/app.json> <icons dir> <dist dir> <platform origin> <pubkey> <out.cpp>
// <window.cpp>
//
// window.cpp holds the declaration of window `main` as the framework's own
// record; out.cpp everything else, as plain constants.
#include <brotli/encode.h>
#include <png.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app_config.hpp"

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

namespace {

// Reads the whole file as bytes, failing only when it cannot be opened; used for the
// configuration, every loader asset and the old output compared in write_if_changed.
Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes brotli(const Bytes& input) {
    // When the bound comes back as zero, a 64-byte buffer is used instead, so out.data() still
    // points at storage.
    size_t size = BrotliEncoderMaxCompressedSize(input.size());
    Bytes out(size ? size : 64);
    // `size` goes in as the buffer capacity and comes back as the compressed length, which the
    // resize below trims to.
    size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               input.size(), input.data(), &size, out.data()))
        throw std::runtime_error("brotli compression failed");
    out.resize(size);
    return out;
}

// Hashes the raw asset bytes, before compression, and wraps the padded standard base64 digest as a
// quoted 'sha256-…' script source.
std::string hash_source(const Bytes& data) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, data.data(), data.size());
    // The encoded length includes the terminating NUL, so the std::string built from b64 below
    // stops at the last base64 character.
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(b64) + "'";
}

// Decodes a PNG into 8-bit RGBA rows, top row first.
Bytes decode_png(const fs::path& path, unsigned& width, unsigned& height) {
    // The simplified libpng API needs a zeroed image with `version` set before the header read.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        throw std::runtime_error("cannot decode " + path.string() + ": " + image.message);
    // The format is set after the header read so finish_read converts to RGBA, and PNG_IMAGE_SIZE
    // below then counts 4 bytes per pixel: 32×32 gives 4096.
    image.format = PNG_FORMAT_RGBA;
    Bytes pixels(PNG_IMAGE_SIZE(image));
    // A row stride of 0 asks for packed rows, top row first.
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
        throw std::runtime_error("cannot decode " + path.string() + ": " + image.message);
    width = image.width;
    height = image.height;
    return pixels;
}

// Writes each byte in decimal followed by a comma, starting a new indented line every 20 bytes: 45
// bytes give lines of 20, 20 and 5.
std::string cpp_bytes(const Bytes& data) {
    std::ostringstream out;
    for (size_t i = 0; i < data.size(); ++i) {
        if (i % 20 == 0) out << "\n    ";
        out << static_cast<unsigned>(data[i]) << ',';
    }
    return out.str();
}

// Leaves an unchanged file alone so nothing downstream rebuilds.
void write_if_changed(const fs::path& target, const std::string& text) {
    // Compares the complete old text with the new one; any difference, or a missing file, rewrites
    // it in full.
    if (fs::exists(target)) {
        const Bytes old = read_file(target);
        if (std::string(old.begin(), old.end()) == text) return;
    }
    std::ofstream(target, std::ios::binary) << text;
}

// `key` is the asset's path below the dist directory with a leading "/", and `raw` its
// uncompressed bytes.
struct Asset {
    std::string key;
    Bytes raw;
};

}  // namespace

// The function-try-block turns any throw into a message and exit code 1; only a wrong argument
// count gives 2.
int main(int argc, char** argv) try {
    if (argc != 8) {
        std::cerr << "usage: gen_context <app.json> <icons dir> <dist dir> <platform origin> "
                     "<pubkey> <out.cpp> "
                     "<window.cpp>\n";
        return 2;
    }
    // libsodium must be started before the SHA-256 calls in hash_source.
    if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
    const std::string config_file = argv[1];
    const Bytes config_text = read_file(config_file);
    // Parsing with exceptions off returns a discarded value on bad JSON instead of throwing;
    // ordered_json keeps the file's key order.
    const auto doc = nlohmann::ordered_json::parse(config_text, nullptr, false);
    if (doc.is_discarded()) throw std::runtime_error(config_file + ": not valid JSON");
    const fs::path icons = argv[2];
    const fs::path dist = argv[3];
    const std::string origin = argv[4];
    const std::string pubkey = argv[5];

    // The trailing slash is refused because the update endpoint is formed by appending the
    // configured path to this origin.
    if (!origin.starts_with("https://") || origin.ends_with("/"))
        throw std::runtime_error("the platform origin must be https and end without a slash: " +
                                 origin);
    // Only the length of the key is checked here; its characters are written out as given.
    if (pubkey.size() != 152)
        throw std::runtime_error("the update public key must be 152 base64 characters");

    const auto config = tarvo::gen_context::read_app_config(doc, config_file, origin);
    if (!config) throw std::runtime_error(config.error());

    // The loader: the page, its main module (named by the page's script tag),
    // then the other modules.
    std::vector<Asset> assets;
    // Every regular file at any depth becomes an asset; dist/assets/app.js gets the key
    // "/assets/app.js".
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file()) continue;
        assets.push_back(
            {"/" + fs::relative(entry.path(), dist).generic_string(), read_file(entry.path())});
    }
    auto page = std::find_if(assets.begin(), assets.end(),
                             [](const Asset& a) { return a.key == "/index.html"; });
    if (page == assets.end()) throw std::runtime_error("no index.html in " + dist.string());
    const std::string html(page->raw.begin(), page->raw.end());
    std::smatch m;
    // Takes the first script tag with a double-quoted src; the value is used verbatim as a key, so
    // it must be written as the leading-slash path to match an asset.
    if (!std::regex_search(html, m, std::regex(R"re(<script[^>]*src="([^"]+)")re")))
        throw std::runtime_error("index.html names no module");
    const std::string main_key = m[1];
    // Rank 0 is the main module, 1 any other script, 2 the rest; with main "/main.js", assets
    // "/index.html", "/a.js", "/main.js" sort to "/main.js", "/a.js", "/index.html".
    auto rank = [&](const Asset& a) {
        return a.key == main_key ? 0 : a.key.ends_with(".js") ? 1 : 2;
    };
    // Ties fall back to the key, so the order, and with it the generated text, does not depend on
    // directory iteration order.
    std::stable_sort(assets.begin(), assets.end(), [&](const Asset& a, const Asset& b) {
        return rank(a) != rank(b) ? rank(a) < rank(b) : a.key < b.key;
    });
    // index.html was found, so the list is non-empty; if the named module exists it is now first,
    // otherwise the front has a rank above 0.
    if (rank(assets.front()) != 0)
        throw std::runtime_error("module " + main_key + " is not in " + dist.string());

    unsigned iw = 0, ih = 0;
    const Bytes icon = decode_png(icons / "32x32.png", iw, ih);
    if (iw != 32 || ih != 32) throw std::runtime_error("icons/32x32.png is not 32x32");
    // Every fourth byte from index 3 is an alpha value.
    for (size_t i = 3; i < icon.size(); i += 4)
        if (icon[i] != 255) throw std::runtime_error("icons/32x32.png must be fully opaque");

    std::ostringstream out;
    out << "// Generated by tools/gen_context from config/, icons/ and the loader build. Do not "
           "edit.\n"
        << "#include \"context/generated.hpp\"\n\nnamespace tarvo::context::generated {\n\n"
        << "using namespace std::string_view_literals;\n\n";
    // ASSET_i numbers follow the sorted order, so ASSET_0 is always the main module.
    for (size_t i = 0; i < assets.size(); ++i) {
        out << "static const unsigned char ASSET_" << i << "[] = {"
            << cpp_bytes(brotli(assets[i].raw)) << "\n};\n";
    }
    out << "\nconst AssetBlob ASSETS[] = {\n";
    for (size_t i = 0; i < assets.size(); ++i)
        out << "    {" << tarvo::gen_context::cpp_text(assets[i].key) << ", ASSET_" << i
            << ", sizeof ASSET_" << i << "},\n";
    out << "};\nconst std::size_t ASSET_COUNT = " << assets.size() << ";\n\n";
    out << "const std::string_view SCRIPT_HASHES[] = {\n";
    size_t hashes = 0;
    // Only script keys get a hash, in asset order; the count is kept apart because it differs from
    // ASSET_COUNT.
    for (const auto& a : assets)
        if (a.key.ends_with(".js")) {
            out << "    " << tarvo::gen_context::cpp_text(hash_source(a.raw)) << ",\n";
            ++hashes;
        }
    out << "};\nconst std::size_t SCRIPT_HASH_COUNT = " << hashes << ";\n\n";
    // The fixed size 4096 holds because the icon was checked to be 32×32 RGBA above.
    out << "const unsigned char ICON_RGBA[4096] = {" << cpp_bytes(icon) << "\n};\n\n";
    out << tarvo::gen_context::emit_app_config(*config);
    auto str = [&](const char* name, const std::string& value) {
        out << "const std::string_view " << name << " = " << tarvo::gen_context::cpp_text(value)
            << ";\n";
    };
    str("PLATFORM_ORIGIN", origin);
    str("UPDATE_PUBKEY", pubkey);
    out << "\n}  // namespace tarvo::context::generated\n";

    // Both outputs are written only after every check has passed, so a failure anywhere earlier
    // leaves them untouched.
    write_if_changed(argv[6], out.str());
    write_if_changed(argv[7], tarvo::gen_context::emit_main_window(config->window));
    return 0;
} catch (const std::exception& e) {
    std::cerr << "gen_context: " << e.what() << "\n";
    return 1;
}
