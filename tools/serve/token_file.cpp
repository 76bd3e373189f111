// Permissions as std::filesystem gives them: the owner's, the group's and the others' bits.
#include "tools/serve/token_file.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tools/exit_codes.h"

namespace {

constexpr std::uintmax_t kMaxTokenFile = 4096;

Failure unusable(const std::string& path, const std::string& why) {
    return Failure(kUsage, "--token-file " + path + " " + why);
}

}  // namespace

std::string readTokenFile(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (!fs::is_regular_file(status)) {
        throw unusable(path, "names no regular file");
    }
    constexpr fs::perms others = fs::perms::group_all | fs::perms::others_all;
    if ((status.permissions() & others) != fs::perms::none) {
        throw unusable(path,
                       "may be read or written by group or others; chmod 600 keeps it the "
                       "owner's");
    }
    if (fs::file_size(path, error) > kMaxTokenFile) {
        throw unusable(path, "is larger than 4 KiB");
    }
    std::ifstream file(path, std::ios::binary);
    std::string token((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!file.good() && !file.eof()) {
        throw unusable(path, "cannot be read");
    }
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) {
        token.pop_back();
    }
    if (token.empty()) {
        throw unusable(path, "holds no token");
    }
    for (const char c : token) {
        if (c < 0x21 || c > 0x7E) {
            throw unusable(path, "holds a token with spaces or control characters");
        }
    }
    return token;
}
