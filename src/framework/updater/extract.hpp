// Unpacks an update package (gzip-compressed tar, one top-level folder) from
// memory, refusing every entry that would land outside the target folder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

#include "framework/updater/package_buffer.hpp"
#include "framework/updater/update_error.hpp"

namespace tarvo::framework {

// This build's bounds on what one package may unpack to: the sum of the
// apparent sizes of its files (a sparse file counts its whole length), and
// the number of its entries of every kind.
std::uint64_t unpacked_size_limit();
std::uint64_t entry_count_limit();

// Extracts into `dest` (an existing, empty folder) with the first component
// of every entry's path dropped. Absolute paths, ".." components, links that
// lead outside `dest`, special files, and a package beyond the bounds above
// are refused before the entry that would cross them is written; `dest`
// then takes the permission bits of the archive's top-level folder.
std::expected<void, IoError> extract_package(const PackageBuffer& package,
                                             const std::filesystem::path& dest);

// True when `rel` (a path inside `root`), with every symlink on disk along it
// followed, stays inside `root`.
bool resolves_inside(const std::filesystem::path& root, const std::filesystem::path& rel);

}  // namespace tarvo::framework
