// The portrait read back, encoded with Boost.Beast's base64 encoder, and removed.
#include "tools/serve/portrait_data.h"

#include <boost/beast/core/detail/base64.hpp>
#include <filesystem>
#include <fstream>

#include "tools/serve/limits.h"

namespace serve {

std::string base64(const std::string& bytes) {
    namespace encoder = boost::beast::detail::base64;
    std::string text(encoder::encoded_size(bytes.size()), '\0');
    text.resize(encoder::encode(text.data(), bytes.data(), bytes.size()));
    return text;
}

namespace {

// The whole file in one read; a path is UTF-8, which the path type hands Windows as UTF-16.
std::string readWhole(const std::filesystem::path& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error || size == 0 || size > kMaxPortrait) {
        return std::string();
    }
    std::ifstream file(path, std::ios::binary);
    // One byte more than the size shows a file that grew since.
    std::string bytes(static_cast<std::size_t>(size) + 1, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (static_cast<std::uintmax_t>(file.gcount()) != size) {
        return std::string();
    }
    bytes.resize(static_cast<std::size_t>(size));
    return bytes;
}

}  // namespace

std::string portraitDataUrl(const std::string& path, bool keep) {
    const std::filesystem::path file = std::filesystem::u8path(path);
    const std::string bytes = readWhole(file);
    if (!keep) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
    }
    if (bytes.empty()) {
        return std::string();
    }
    return "data:image/bmp;base64," + base64(bytes);
}

}  // namespace serve
