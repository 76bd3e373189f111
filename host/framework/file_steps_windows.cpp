// The platform steps of a file move on Windows, through the system's own calls. The standard
// library of mingw serves neither: its rename lets MoveFileEx copy a move to another volume
// straight onto the target (MOVEFILE_COPY_ALLOWED), and its copy reports success for a copy that
// a full disk cut short.
#include <windows.h>

#include "host/framework/file_steps.h"

namespace hoststandin {

// A virus scanner holds a file it looks into open for a moment, and a move of it, or onto it,
// fails meanwhile: such a move is tried again for half a second.
constexpr int kLockedRetries = 10;
constexpr DWORD kLockedWaitMs = 50;

RenameResult renameWithin(const std::filesystem::path& from, const std::filesystem::path& to) {
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0) {
            return RenameResult::kRenamed;
        }
        const DWORD code = GetLastError();
        if (code == ERROR_NOT_SAME_DEVICE) {
            return RenameResult::kOtherFileSystem;
        }
        if ((code != ERROR_SHARING_VIOLATION && code != ERROR_ACCESS_DENIED) ||
            attempt == kLockedRetries) {
            return RenameResult::kFailed;
        }
        Sleep(kLockedWaitMs);
    }
}

bool copyWhole(const std::filesystem::path& from, const std::filesystem::path& to) {
    return CopyFileW(from.c_str(), to.c_str(), FALSE) != 0;
}

}  // namespace hoststandin
