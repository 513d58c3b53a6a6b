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

// Extracts into `dest` (an existing, empty folder) with the first component
// of every entry's path dropped. Absolute paths, ".." components, links that
// lead outside `dest`, and special files are refused; `dest` then takes the
// permission bits of the archive's top-level folder.
std::expected<void, IoError> extract_package(const PackageBuffer& package, const std::filesystem::path& dest);

// True when `rel` (a path inside `root`), with every symlink on disk along it
// followed, stays inside `root`.
bool resolves_inside(const std::filesystem::path& root, const std::filesystem::path& rel);

}  // namespace tarvo::framework
