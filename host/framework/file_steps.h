// The two steps of a file move that differ between platforms: a rename that never copies, and a
// copy that tells when it failed.
#pragma once

#include <filesystem>

namespace hoststandin {

enum class RenameResult { kRenamed, kOtherFileSystem, kFailed };

// Renames `from` to `to`, replacing a file there, within one file system only; a rename across
// file systems is refused with kOtherFileSystem and changes nothing.
RenameResult renameWithin(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies `from` to `to`, replacing a file there; false when the copy did not complete, for
// example on a full disk, in which case `to` may hold part of it.
bool copyWhole(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace hoststandin
