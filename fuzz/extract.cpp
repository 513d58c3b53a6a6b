// Update packages unpacked into a folder. Input that is not gzip data is
// compressed here first, so mutations work on the tar structure itself.
// Whatever the archive holds, nothing may appear beside the target folder,
// and an accepted package holds no link that leads out of it.
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "framework/updater/extract.hpp"

using namespace tarvo::framework;
namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> gzip(const std::uint8_t* data, std::size_t size) {
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
    std::vector<std::uint8_t> out(deflateBound(&z, size));
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Removes `dir` whatever modes the archive gave the folders in it.
void clear(const fs::path& dir) {
    std::error_code ec;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir, ec);
}

// A sandbox of this process: the target folder is its only entry. A fuzz
// run ends without running exit handlers, so it stays; run.sh points the
// temporary folder into the run's own folder.
const fs::path& sandbox() {
    static const fs::path root = [] {
        std::string pattern = (fs::temp_directory_path() / "tarvo-fuzz-extract-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        return fs::path(pattern);
    }();
    return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const bool gzipped = size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
    const auto packed = gzipped ? std::vector<std::uint8_t>(data, data + size) : gzip(data, size);

    const fs::path dest = sandbox() / "dest";
    fs::create_directory(dest);
    const auto extracted = extract_package(PackageBuffer(packed), dest);

    for (const auto& entry : fs::directory_iterator(sandbox()))
        if (entry.path() != dest) __builtin_trap();  // written beside the target folder
    if (extracted) {
        for (const auto& entry : fs::recursive_directory_iterator(dest))
            if (entry.is_symlink() && !resolves_inside(dest, entry.path().lexically_relative(dest))) __builtin_trap();
    }
    clear(dest);
    return 0;
}
