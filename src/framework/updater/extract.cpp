/*
 * Unpacks a gzip-compressed tar package held in memory blocks into a destination folder, dropping
 * each entry's top-level folder. extract_package feeds the blocks to libarchive through
 * BlockReader and checks every header against the entry count and unpacked size limits. It refuses
 * absolute, "..", escaping-link and unsupported entries, rewrites each path and hard-link target
 * to lie under `dest`, and writes through libarchive's disk writer, with copy_data holding each
 * file to its declared size. After the last entry, check_links judges every symbolic link on disk
 * again with resolves_inside, and the folder gets the archive's top-folder bits under the process
 * umask.
 */
#include "framework/updater/extract.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "framework/updater/tree_ops.hpp"

namespace tarvo::framework {

namespace fs = std::filesystem;

namespace {

struct ReadDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};

// A chain of more link hops than this is refused by resolves_inside, which also ends loops of
// links.
constexpr int MAX_LINK_HOPS = 40;

// Hands libarchive the package's blocks one after the other.
struct BlockReader {
    std::vector<std::span<const std::uint8_t>> blocks;
    std::size_t next = 0;

    // Returning 0 once all blocks are handed out tells libarchive the input has ended; the blocks
    // must outlive the reading.
    static la_ssize_t read(archive*, void* self, const void** buffer) {
        auto& r = *static_cast<BlockReader*>(self);
        if (r.next >= r.blocks.size()) return 0;
        const auto block = r.blocks[r.next++];
        *buffer = block.data();
        return static_cast<la_ssize_t>(block.size());
    }
};

IoError bad(std::string message) { return IoError::invalid_data(std::move(message)); }

std::string archive_text(archive* a, const char* fallback) {
    const char* text = archive_error_string(a);
    return text ? text : fallback;
}

// Empty and "." pieces are dropped while ".." is kept for the caller to judge: "a//./b/" gives
// {"a", "b"}.
std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const auto part = path.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (!part.empty() && part != ".") out.emplace_back(part);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return out;
}

// An archive path without its top-level folder, or why it is refused.
// Empty means the entry is the top-level folder itself.
std::expected<std::vector<std::string>, IoError> inner_path(const char* name) {
    if (!name || !*name) return std::unexpected(bad("archive entry without a name"));
    const std::string_view path(name);
    if (path.front() == '/')
        return std::unexpected(bad("archive entry with an absolute path: " + std::string(path)));
    auto parts = components(path);
    for (const auto& p : parts)
        if (p == "..")
            return std::unexpected(
                bad("archive entry leads outside the extraction folder: " + std::string(path)));
    // The first piece is the top-level folder, whatever its name: "Tarvo.app/Contents/Info.plist"
    // gives {"Contents", "Info.plist"}, and "Tarvo.app" gives an empty list.
    if (!parts.empty()) parts.erase(parts.begin());
    return parts;
}

fs::path join(const fs::path& root, const std::vector<std::string>& parts) {
    fs::path p = root;
    for (const auto& part : parts) p /= part;
    return p;
}

// Copies one entry's data from the reader to the writer, never past the
// `size` its header declared (and the bound counted).
std::expected<void, IoError> copy_data(archive* in, archive* out, la_int64_t size) {
    const void* block = nullptr;
    std::size_t length = 0;
    la_int64_t offset = 0;
    while (true) {
        const int r = archive_read_data_block(in, &block, &length, &offset);
        if (r == ARCHIVE_EOF) return {};
        if (r < ARCHIVE_WARN) return std::unexpected(bad(archive_text(in, "damaged archive")));
        // Each block must lie within [0, size]: with size 100, a block at offset 90 of length 20
        // is refused, since 20 > 100 - 90.
        if (offset < 0 || offset > size || static_cast<la_int64_t>(length) > size - offset)
            return std::unexpected(bad("archive entry holds more data than its header declares"));
        // A failed write (a full disk) is only a warning to libarchive, which
        // then pads the file to its size with zeros: never accept a file
        // that does not hold all its data.
        if (archive_write_data_block(out, block, length, offset) != ARCHIVE_OK) {
            // A positive errno from the writer is kept as an operating-system error; otherwise
            // only libarchive's text is reported.
            if (const int err = archive_errno(out); err > 0)
                return std::unexpected(IoError::from_errno(err));
            return std::unexpected(IoError::custom("Other", archive_text(out, "write failed")));
        }
    }
}

std::expected<void, IoError> check_links(const fs::path& root) {
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        // Links are judged, never followed: the iterator does not descend through linked folders.
        if (!it->is_symlink(ec)) continue;
        if (!resolves_inside(root, it->path().lexically_relative(root)))
            return std::unexpected(bad("symbolic link leads outside the extraction folder: " +
                                       it->path().lexically_relative(root).string()));
    }
    if (ec) return std::unexpected(IoError::from_errno(ec.value()));
    return {};
}

// The file-creation mask, read without changing it (umask(2) cannot be read
// without a write that other threads would see).
mode_t current_umask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("Umask:"))
            return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    // Falls back to 022 when no Umask line is found.
    return 022;
}

}  // namespace

std::uint64_t unpacked_size_limit() { return TARVO_UPDATE_MAX_UNPACKED_BYTES; }
std::uint64_t entry_count_limit() { return TARVO_UPDATE_MAX_ENTRIES; }

// Walks `rel` below `root` one piece at a time; a link's relative target replaces it at the front
// of the queue, so it is resolved from the folder that holds the link. With root/a a link to
// "../x", "a" yields "..", "x", and ".." at the top returns false. A missing piece counts as a
// plain folder, so paths not yet created are judged by their text.
bool resolves_inside(const fs::path& root, const fs::path& rel) {
    std::vector<std::string> at;  // where we are, as components below root
    std::deque<std::string> todo;
    for (const auto& part : components(rel.generic_string())) todo.push_back(part);
    int hops = 0;
    while (!todo.empty()) {
        std::string part = std::move(todo.front());
        todo.pop_front();
        if (part == "..") {
            if (at.empty()) return false;
            at.pop_back();
            continue;
        }
        const fs::path here = join(root, at) / part;
        std::error_code ec;
        if (fs::is_symlink(fs::symlink_status(here, ec))) {
            if (++hops > MAX_LINK_HOPS) return false;
            const fs::path target = fs::read_symlink(here, ec);
            // An absolute target or an unreadable link is refused outright.
            if (ec || target.is_absolute()) return false;
            const auto target_parts = components(target.generic_string());
            todo.insert(todo.begin(), target_parts.begin(), target_parts.end());
            continue;
        }
        at.push_back(std::move(part));
    }
    return true;
}

std::expected<void, IoError> extract_package(const PackageBuffer& package, const fs::path& dest) {
    const auto blocks = package.blocks();
    // A gzip stream starts with the bytes 0x1f 0x8b; anything else is refused before libarchive is
    // set up.
    if (blocks.empty() || blocks[0].size() < 2 || blocks[0][0] != 0x1f || blocks[0][1] != 0x8b)
        return std::unexpected(bad("the package is not gzip-compressed"));

    std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
    std::unique_ptr<archive, WriteDeleter> out(archive_write_disk_new());
    if (!in || !out) return std::unexpected(IoError::from_errno(ENOMEM));
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
    // Never write through a symlink on disk, never follow "..", keep no
    // owner, set-id bits or extended attributes from the archive.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME |
                                                  ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                  ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    BlockReader reader{blocks, 0};
    if (archive_read_open(in.get(), &reader, nullptr, &BlockReader::read, nullptr) != ARCHIVE_OK)
        return std::unexpected(bad(archive_text(in.get(), "unreadable archive")));

    std::optional<mode_t> top_mode;
    std::size_t placed = 0;
    std::uint64_t entries = 0, unpacked = 0;
    archive_entry* entry = nullptr;
    while (true) {
        const int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN)
            return std::unexpected(bad(archive_text(in.get(), "damaged archive")));
        // A few megabytes may unpack to gigabytes, or to more files than a
        // file system holds: count every entry, and every file at its
        // apparent size, before anything of it is written.
        if (++entries > entry_count_limit())
            return std::unexpected(bad("the package holds more than " +
                                       std::to_string(entry_count_limit()) + " entries"));
        const la_int64_t declared =
            archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
        if (declared < 0) return std::unexpected(bad("archive entry with a negative size"));
        // Limits are counted from header sizes before any data is written, so a package is refused
        // as soon as the running total passes the limit, not after filling the disk.
        unpacked += static_cast<std::uint64_t>(declared);
        if (unpacked > unpacked_size_limit())
            return std::unexpected(bad("the package unpacks to more than " +
                                       std::to_string(unpacked_size_limit()) + " bytes"));

        auto parts = inner_path(archive_entry_pathname(entry));
        if (!parts) return std::unexpected(parts.error());
        const mode_t type = archive_entry_filetype(entry);
        const char* hardlink = archive_entry_hardlink(entry);
        if (parts->empty()) {
            // Only the first directory entry for the top-level folder gives the bits applied to
            // `dest` at the end; other top-level entries are skipped.
            if (type == AE_IFDIR && !top_mode) top_mode = archive_entry_perm(entry);
            continue;
        }
        const std::string shown = archive_entry_pathname(entry);
        if (hardlink) {
            auto target = inner_path(hardlink);
            if (!target) return std::unexpected(target.error());
            if (target->empty())
                return std::unexpected(bad("hard link to the top-level folder: " + shown));
            // The target is checked like an entry path and rewritten to the same place under
            // `dest`, so a hard link cannot name a file outside it.
            archive_entry_copy_hardlink(entry, join(dest, *target).c_str());
        } else if (type == AE_IFLNK) {
            const char* link = archive_entry_symlink(entry);
            if (!link || !*link || link[0] == '/')
                return std::unexpected(
                    bad("symbolic link leads outside the extraction folder: " + shown));
            // A link's target is resolved relative to the folder holding it: for
            // Contents/MacOS/run pointing at "../x", rel is "Contents/MacOS/../x".
            std::vector<std::string> via(parts->begin(), parts->end() - 1);
            fs::path rel = join({}, via) / link;
            if (!resolves_inside(dest, rel))
                return std::unexpected(
                    bad("symbolic link leads outside the extraction folder: " + shown));
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return std::unexpected(bad("unsupported archive entry type: " + shown));
        }
        archive_entry_copy_pathname(entry, join(dest, *parts).c_str());
        if (archive_write_header(out.get(), entry) < ARCHIVE_WARN)
            return std::unexpected(
                IoError::custom("Other", archive_text(out.get(), "could not create an entry")));
        // A hard-link entry carries no data of its own, so only regular files with a positive size
        // have data copied.
        if (!hardlink && type == AE_IFREG && archive_entry_size(entry) > 0)
            if (auto copied = copy_data(in.get(), out.get(), declared); !copied) return copied;
        if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN)
            return std::unexpected(
                IoError::custom("Other", archive_text(out.get(), "could not finish an entry")));
        ++placed;
        // Called once for each entry written to disk.
        install_step_reached();
    }
    if (archive_write_close(out.get()) < ARCHIVE_WARN)
        return std::unexpected(
            IoError::custom("Other", archive_text(out.get(), "could not finish the extraction")));
    // A package of only its top-level folder, or of nothing, is refused.
    if (placed == 0) return std::unexpected(bad("the package holds no files"));
    // Later entries may have turned folders into links; judge the result.
    if (auto links = check_links(dest); !links) return links;

    // The folder becomes the bundle: give it the archive folder's bits, as
    // the private mode of a fresh temporary folder would lock out others.
    const mode_t mask = current_umask();
    // The top folder's bits are limited to the permission bits and the umask; the owner keeps full
    // access. With bits 0775 and umask 022 the folder gets 0755; with none seen and umask 077,
    // 0700.
    const mode_t mode = (top_mode ? *top_mode : 0755) & 0777 & ~mask;
    if (::chmod(dest.c_str(), mode | S_IRWXU) != 0)
        return std::unexpected(IoError::from_errno(errno));
    return {};
}

}  // namespace tarvo::framework
