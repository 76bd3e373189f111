// The platform steps of a file move on Windows, through the system's own calls. The standard
// library of mingw serves neither: its rename lets MoveFileEx copy a move to another volume
// straight onto the target (MOVEFILE_COPY_ALLOWED), and its copy reports success for a copy that
// a full disk cut short.
#include <windows.h>

#include "host/framework/file_steps.h"

namespace hoststandin {

RenameResult renameWithin(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0) {
        return RenameResult::kRenamed;
    }
    return GetLastError() == ERROR_NOT_SAME_DEVICE ? RenameResult::kOtherFileSystem
                                                   : RenameResult::kFailed;
}

bool copyWhole(const std::filesystem::path& from, const std::filesystem::path& to) {
    return CopyFileW(from.c_str(), to.c_str(), FALSE) != 0;
}

}  // namespace hoststandin
