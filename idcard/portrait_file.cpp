// The portrait file: a file name that cannot leave "img", and the SDK's bitmap moved onto it.
#include "idcard/portrait_file.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "host/host_utils.h"

namespace portrait {
namespace {

bool isAsciiAlnum(unsigned char byte) {
    return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
           (byte >= 'a' && byte <= 'z');
}

// The card's number comes from the card or the caller and becomes part of a path: a separator,
// a dot or any other non-alphanumeric byte could lead the file out of "img". Each such byte is
// written as '_' and two hexadecimal digits, so that no two numbers share a name.
std::string safeName(const std::string& cardNumber) {
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    std::string name;
    name.reserve(cardNumber.size());
    for (const char c : cardNumber) {
        const auto byte = static_cast<unsigned char>(c);
        if (isAsciiAlnum(byte)) {
            name.push_back(c);
            continue;
        }
        name.push_back('_');
        name.push_back(kHexDigits[byte >> 4]);
        name.push_back(kHexDigits[byte & 0x0F]);
    }
    // "P" and "RN" make "PRN", a device's name on Windows before 11 whatever the extension: its
    // "R" is written as an escaped byte, which no other number gives.
    if (name.size() == 2 && (name[0] == 'R' || name[0] == 'r') &&
        (name[1] == 'N' || name[1] == 'n')) {
        const auto first = static_cast<unsigned char>(name[0]);
        return std::string{'_', kHexDigits[first >> 4], kHexDigits[first & 0x0F], name[1]};
    }
    return name;
}

constexpr char kPortraitSource[] = "photo.bmp";

std::string deviceSource(const std::string& deviceDirectory) {
    return QdString::Format("%s\\photo.bmp", deviceDirectory.c_str());
}

// Removes the file at the host's path `path`, a folder never.
void removeFile(std::string path) {
    // The host's paths have '\' between folders, as Windows reads them; on other systems the
    // host's file mover reads '\' as '/', and remove() would take an empty folder too.
    if constexpr (std::filesystem::path::preferred_separator != '\\') {
        std::replace(path.begin(), path.end(), '\\', '/');
        std::error_code error;
        if (std::filesystem::is_directory(path, error)) {
            return;
        }
    }
    // Nothing to remove is the common case; a leftover that cannot go is overwritten by the SDK.
    static_cast<void>(std::remove(path.c_str()));
}

}  // namespace

std::optional<std::string> portraitPath(const std::string& cardNumber) {
    std::string path = "img\\P" + safeName(cardNumber) + ".bmp";
    if (path.size() > kPathLimit) {
        return std::nullopt;
    }
    return path;
}

void removeSdkPortraits(const std::string& deviceDirectory) {
    removeFile(kPortraitSource);
    // "\photo.bmp" would be the root of the current drive.
    if (!deviceDirectory.empty()) {
        removeFile(deviceSource(deviceDirectory));
    }
}

void placePortrait(const std::string& path, const std::function<std::string()>& deviceDirectory) {
    if (zelMoveFile(kPortraitSource, path, true) >= 0) {
        return;
    }
    // The SDK leaves the portrait in the device directory when it wrote none beside the process.
    static_cast<void>(zelMoveFile(deviceSource(deviceDirectory()), path, true));
}

}  // namespace portrait
