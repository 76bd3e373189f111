// The host's file mover, with Windows paths taken as POSIX ones.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

#include "host/framework/file_steps.h"
#include "host/host_utils.h"
#include "journal/call_journal.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFailed = -1;

fs::path posixPath(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return fs::path(path);
}

// A rename cannot cross file systems: copy beside the target first, so that the target is only
// ever replaced whole and the source stays until its copy is in place.
bool copyAcross(const fs::path& from, const fs::path& to) {
    fs::path staging = to;
    staging += ".moving-" + std::to_string(::getpid());
    std::error_code error;
    if (!hoststandin::copyWhole(from, staging) ||
        hoststandin::renameWithin(staging, to) != hoststandin::RenameResult::kRenamed) {
        fs::remove(staging, error);
        return false;
    }
    fs::remove(from, error);
    return true;
}

int moveFile(const std::string& from, const std::string& to, bool replace) {
    const fs::path source = posixPath(from);
    const fs::path target = posixPath(to);
    std::error_code error;
    if (!fs::is_regular_file(source, error)) {
        return kFailed;
    }
    const fs::file_status existing = fs::status(target, error);
    if (fs::exists(existing) && (!replace || fs::is_directory(existing))) {
        return kFailed;
    }
    const fs::path folder = target.parent_path();
    if (!folder.empty() && !fs::is_directory(folder, error)) {
        return kFailed;
    }
    switch (hoststandin::renameWithin(source, target)) {
        case hoststandin::RenameResult::kRenamed:
            return 0;
        case hoststandin::RenameResult::kOtherFileSystem:
            return copyAcross(source, target) ? 0 : kFailed;
        case hoststandin::RenameResult::kFailed:
            break;
    }
    return kFailed;
}

}  // namespace

int zelMoveFile(const std::string& from, const std::string& to, bool replace) {
    calljournal::call("zelMoveFile", from, to, replace);
    return calljournal::answered("zelMoveFile", moveFile(from, to, replace));
}
