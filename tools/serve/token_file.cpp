// The token file's checks; who may read it beside its owner is the platform layer's question.
#include "tools/serve/token_file.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tools/exit_codes.h"
#include "tools/platform.h"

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
    const std::string others = platform::whyNotOwnersOnly(path);
    if (!others.empty()) {
        throw unusable(path, others);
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
