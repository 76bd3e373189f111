// The token file's checks and the making of a new one; who may read it beside its owner, and the
// random bytes, are the platform layer's questions.
#include "tools/serve/token_file.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tools/exit_codes.h"
#include "tools/output.h"
#include "tools/platform.h"

namespace {

constexpr std::uintmax_t kMaxTokenFile = 4096;

// Only builds the failure; the caller throws it.
Failure unusable(const std::string& name, const std::string& path, const std::string& why) {
    return Failure(kUsage, name + " " + path + " " + why);
}

}  // namespace

// The file's kind, its readers and its size are checked before its content is read, and the
// token's form after that. Each refusal is a Failure with kUsage that opens with `name` and the
// path.
std::string readTokenFile(const std::string& path, const std::string& name) {
    namespace fs = std::filesystem;
    const fs::path file8 = fs::u8path(path);
    std::error_code error;
    // Follows symbolic links, so a link to a regular file passes. A missing file comes back as a
    // status that is not regular, so error needs no look of its own.
    const fs::file_status status = fs::status(file8, error);
    if (!fs::is_regular_file(status)) {
        throw unusable(name, path, "names no regular file");
    }
    const std::string others = platform::whyNotOwnersOnly(file8);
    if (!others.empty()) {
        throw unusable(name, path, others);
    }
    // On an error file_size gives the largest value of its type, so a file whose size cannot be
    // had is refused here as well.
    if (fs::file_size(file8, error) > kMaxTokenFile) {
        throw unusable(name, path, "is larger than 4 KiB");
    }
    std::ifstream file(file8, std::ios::binary);
    std::string token((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // A stream that did not open is neither good nor at its end, so it is caught here rather than
    // taken as empty.
    if (!file.good() && !file.eof()) {
        throw unusable(name, path, "cannot be read");
    }
    // Only line ends are trimmed: "abc\r\n" becomes "abc", but a space at the end stays and is
    // refused below.
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) {
        token.pop_back();
    }
    if (token.empty()) {
        throw unusable(name, path, "holds no token");
    }
    for (const char c : token) {
        // Bytes above 0x7F are refused whether char is signed or not: as negative values they fall
        // below 0x21, otherwise above 0x7E.
        if (c < 0x21 || c > 0x7E) {
            throw unusable(name, path, "holds a token with spaces or control characters");
        }
    }
    if (token.size() < kShortestToken) {
        throw unusable(name, path,
                       "holds a token shorter than " + std::to_string(kShortestToken) +
                           " bytes, which could be guessed; idr210 serve --new-token FILE "
                           "makes one");
    }
    return token;
}

void makeTokenFile(const std::string& path, const std::string& name) {
    unsigned char random[32] = {};
    if (!platform::randomBytes(random, sizeof random)) {
        throw Failure(kUnexpected, "the system gave no random bytes for a new token");
    }
    std::string token;
    for (const unsigned char byte : random) {
        // High half first: 0xA3 becomes "a3", and the 32 bytes make 64 digits.
        token += "0123456789abcdef"[byte >> 4];
        token += "0123456789abcdef"[byte & 0x0F];
    }
    std::error_code error;
    // The link itself is looked at, not its target, so even a dangling symbolic link counts as
    // existing.
    if (std::filesystem::exists(
            std::filesystem::symlink_status(std::filesystem::u8path(path), error))) {
        throw Failure(kUsage,
                      name + " " + path + " exists already; a new token goes to a new file");
    }
    // readTokenFile() strips this line end again.
    const std::string why = platform::writeOwnerOnlyFile(path, token + "\n", false);
    if (!why.empty()) {
        throw Failure(kUsage, name + " " + path + " cannot be made: " + why);
    }
}

void writeNewTokenFile(const std::string& path) {
    // Throws when no file was made, so the message below appears only once the token is written.
    makeTokenFile(path, "--new-token");
    const std::string written = pathForUser(path);
    printText("a new token is in " + written + ", for its owner alone: idr210 serve --token-file " +
              written + "\n");
}
