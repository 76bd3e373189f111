// The service's files in the user's own folders: the log opened first, so that whatever follows
// is in it, then the token and the portraits' folder.
#include "tools/serve/per_user.h"

#include <cstdio>

#include "tools/exit_codes.h"
#include "tools/output.h"
#include "tools/serve/limits.h"
#include "tools/serve/token_file.h"

// Prepares what the service needs in the user's folders from one PerUserPlaces: a log object that
// the caller owns, a checked token and the current directory. The functions share no other state
// of their own, but enterWorkFolder changes the directory of the whole process, so relative paths
// mean something else after it. showPerUserToken gets the token through perUserToken, so asking to
// see it can also create it.
std::unique_ptr<StandardErrorLog> openPerUserLog(const userfiles::PerUserPlaces& places) {
    return std::make_unique<StandardErrorLog>(
        places.logFile, serve::kLogFileBytes,
        std::string("idr210: idr210 ") + IDR210_VERSION + " serve --per-user starts");
}

std::string perUserToken(const userfiles::PerUserPlaces& places) {
    const std::string path = places.tokenFile.u8string();
    const std::string why = userfiles::makeOwnerOnlyFolders(places.tokenFile.parent_path());
    if (!why.empty()) {
        throw Failure(kUsage,
                      kPerUserTokenName + " " + pathForUser(path) + " has no folder: " + why);
    }
    std::error_code error;
    // symlink_status does not follow a link, so a link whose target is gone counts as present and
    // goes to readTokenFile instead of being taken for a missing file.
    if (!std::filesystem::exists(std::filesystem::symlink_status(places.tokenFile, error))) {
        makeTokenFile(path, kPerUserTokenName);
        std::fprintf(stderr,
                     "idr210: a new token is in %s, for this user alone; idr210 serve --show-token "
                     "shows it\n",
                     pathForUser(path).c_str());
    }
    return readTokenFile(path, kPerUserTokenName);
}

void enterWorkFolder(const userfiles::PerUserPlaces& places) {
    const std::string why = userfiles::makeOwnerOnlyFolders(places.workFolder / "img");
    std::error_code error;
    if (why.empty()) {
        std::filesystem::current_path(places.workFolder, error);
    }
    // At most one of the two is set, since the directory is changed only once the folders are
    // made; the message takes whichever it is.
    if (!why.empty() || error) {
        throw Failure(kUsage, "--per-user cannot work in " +
                                  pathForUser(places.workFolder.u8string()) + ": " +
                                  (why.empty() ? error.message() : why));
    }
}

void showPerUserToken() {
    const std::function<void()> waitForKey = userfiles::keyToClose();
    const userfiles::PerUserPlaces places = userfiles::perUserPlaces();
    const std::string token = perUserToken(places);
    std::fprintf(stderr,
                 "idr210: the token of idr210 serve --per-user, from %s; a page sends it as "
                 "Authorization: Bearer TOKEN\n",
                 pathForUser(places.tokenFile.u8string()).c_str());
    printText(token + "\n");
    if (waitForKey) {
        waitForKey();
    }
}
