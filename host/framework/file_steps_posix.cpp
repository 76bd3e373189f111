// The platform steps of a file move on POSIX systems: rename(), which never copies, and the
// standard library's copy, which reports a write that failed.
#include <system_error>

#include "host/framework/file_steps.h"

namespace hoststandin {

RenameResult renameWithin(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code error;
    std::filesystem::rename(from, to, error);
    if (!error) {
        return RenameResult::kRenamed;
    }
    return error == std::errc::cross_device_link ? RenameResult::kOtherFileSystem
                                                 : RenameResult::kFailed;
}

bool copyWhole(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code error;
    return std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing,
                                      error);
}

}  // namespace hoststandin
