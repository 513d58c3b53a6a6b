// Update packages unpacked into a folder. The input describes the archive,
// one entry a line, and the target writes it as a real tar.gz with valid
// headers, so every input reaches the checks on names and links rather than
// the tar checksum:
//
//     TYPE MODE NAME[ -> TARGET | : DATA]
//
// TYPE is f (file), d (folder), l (symbolic link), h (hard link), p (pipe),
// c or b (device); MODE is octal. A first line "#ustar",
// "#gnutar" or "#v7" picks the tar dialect (pax otherwise). Input that
// already is gzip data goes in as it is, for the reader's own checks.
//
// Whatever the archive holds, nothing may appear beside the target folder,
// the file outside it keeps its one link, and an accepted package holds no
// link that leads out of it. With TARVO_FUZZ_SHOW set, replaying an input
// prints the outcome.
#include "framework/updater/extract.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using namespace tarvo::framework;
namespace fs = std::filesystem;

namespace {

struct Entry {
    char type = 'f';
    mode_t mode = 0644;
    std::string name, target, data;
};

struct Package {
    int format = ARCHIVE_FORMAT_TAR_PAX_RESTRICTED;
    std::vector<Entry> entries;
};

Package read_description(std::string_view text) {
    Package package;
    if (text.starts_with("#")) {
        const auto end = text.find('\n');
        const auto first = text.substr(0, end);
        if (first == "#ustar") package.format = ARCHIVE_FORMAT_TAR_USTAR;
        if (first == "#gnutar") package.format = ARCHIVE_FORMAT_TAR_GNUTAR;
        if (first == "#v7") package.format = ARCHIVE_FORMAT_TAR;
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.size() < 2) continue;
        Entry e;
        e.type = line[0];
        line.remove_prefix(line[1] == ' ' ? 2 : 1);
        std::size_t digits = 0;
        mode_t mode = 0;
        while (digits < line.size() && digits < 5 && line[digits] >= '0' && line[digits] <= '7')
            mode = mode * 8 + (line[digits++] - '0');
        if (digits) e.mode = mode & 07777;
        line.remove_prefix(digits);
        if (!line.empty() && line[0] == ' ') line.remove_prefix(1);
        if (const auto arrow = line.find(" -> "); arrow != std::string_view::npos) {
            e.target = line.substr(arrow + 4);
            line = line.substr(0, arrow);
        } else if (const auto colon = line.find(" : "); colon != std::string_view::npos) {
            e.data = line.substr(colon + 3);
            line = line.substr(0, colon);
        }
        e.name = line;
        package.entries.push_back(std::move(e));
    }
    return package;
}

mode_t file_type(char type) {
    switch (type) {
        case 'd':
            return AE_IFDIR;
        case 'l':
            return AE_IFLNK;
        case 'p':
            return AE_IFIFO;
        case 'c':
            return AE_IFCHR;
        case 'b':
            return AE_IFBLK;
        default:
            return AE_IFREG;
    }
}

// The package as a tar.gz, through libarchive's writer; entries the writer
// refuses (a v7 archive cannot hold a pipe) are left out.
std::vector<std::uint8_t> write_package(const Package& package, std::size_t input_size) {
    std::unique_ptr<archive, decltype(&archive_write_free)> out(archive_write_new(),
                                                                archive_write_free);
    archive_write_set_format(out.get(), package.format);
    archive_write_add_filter_gzip(out.get());
    archive_write_set_bytes_in_last_block(out.get(), 1);
    // Room for every entry's headers (a pax one among them) and its data.
    std::vector<std::uint8_t> bytes(65536 + package.entries.size() * 4096 + 4 * input_size);
    std::size_t used = 0;
    if (archive_write_open_memory(out.get(), bytes.data(), bytes.size(), &used) != ARCHIVE_OK)
        std::abort();
    for (const auto& e : package.entries) {
        const mode_t type = file_type(e.type);
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                            archive_entry_free);
        archive_entry_copy_pathname(entry.get(), e.name.c_str());
        archive_entry_set_mode(entry.get(), type | e.mode);
        archive_entry_set_mtime(entry.get(), 1700000000, 0);
        if (e.type == 'l') archive_entry_copy_symlink(entry.get(), e.target.c_str());
        if (e.type == 'h') archive_entry_copy_hardlink(entry.get(), e.target.c_str());
        if (type == AE_IFCHR || type == AE_IFBLK)
            archive_entry_set_rdev(entry.get(), makedev(1, 3));
        const bool has_data = type == AE_IFREG && e.type != 'h';
        archive_entry_set_size(entry.get(), has_data ? static_cast<la_int64_t>(e.data.size()) : 0);
        const int r = archive_write_header(out.get(), entry.get());
        if (r == ARCHIVE_FATAL) std::abort();
        if (r >= ARCHIVE_WARN && has_data && !e.data.empty())
            archive_write_data(out.get(), e.data.data(), e.data.size());
    }
    if (archive_write_close(out.get()) != ARCHIVE_OK) std::abort();
    bytes.resize(used);
    return bytes;
}

// Removes `dir` whatever modes the archive gave the folders in it.
void clear(const fs::path& dir) {
    std::error_code ec;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(dir, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir, ec);
}

// A sandbox of this process: the target folder and one file beside it that a
// hard link must never reach. A fuzz run ends without running exit handlers,
// so it stays; run.sh points the temporary folder into the run's own folder.
const fs::path& sandbox() {
    static const fs::path root = [] {
        std::string pattern = (fs::temp_directory_path() / "tarvo-fuzz-extract-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        std::ofstream(fs::path(pattern) / "outside") << "not for the package";
        return fs::path(pattern);
    }();
    return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const bool gzipped = size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
    const auto packed =
        gzipped
            ? std::vector<std::uint8_t>(data, data + size)
            : write_package(read_description({reinterpret_cast<const char*>(data), size}), size);

    const fs::path dest = sandbox() / "dest";
    const fs::path outside = sandbox() / "outside";
    fs::create_directory(dest);
    const auto extracted = extract_package(PackageBuffer(packed), dest);
    if (std::getenv("TARVO_FUZZ_SHOW"))
        std::fprintf(stderr, "extract: %s\n",
                     extracted ? "accepted" : extracted.error().text().c_str());

    for (const auto& entry : fs::directory_iterator(sandbox()))
        if (entry.path() != dest && entry.path() != outside)
            __builtin_trap();  // written beside the target folder
    struct stat st{};
    if (::lstat(outside.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
        st.st_size != 19)
        __builtin_trap();  // the file outside was linked to, replaced or changed
    if (extracted) {
        for (const auto& entry : fs::recursive_directory_iterator(dest))
            if (entry.is_symlink() && !resolves_inside(dest, entry.path().lexically_relative(dest)))
                __builtin_trap();
    }
    clear(dest);
    return 0;
}
