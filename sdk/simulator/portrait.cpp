// The portrait file "photo.bmp" that the simulated ReadBaseMsgPhoto leaves behind.
#include "sdk/simulator/portrait.h"

#include <cstdint>
#include <filesystem>
#include <fstream>

namespace sdtsim {
namespace {

constexpr int kWidth = 102;
constexpr int kHeight = 126;
// The 14-byte file header and the 40-byte info header; a 24-bit bitmap needs no palette, so the
// pixels follow at once.
constexpr std::size_t kHeaderSize = 54;
// Rows of a bitmap are padded to whole 32-bit words.
constexpr std::size_t kRowSize = (kWidth * 3 + 3) / 4 * 4;

// The order in which a 24-bit bitmap stores a pixel. The initialisers in pixelAt depend on it:
// {150, 185, 230} is red 230, not blue 230.
struct Colour {
    unsigned char blue, green, red;
};

// Overwrites `size` bytes in place, lowest first, whatever the host's byte order; the vector must
// already reach that far. The file size 38862 (0x97CE) becomes CE 97 00 00.
void putLittleEndian(std::vector<unsigned char>& bytes, std::size_t at, std::uint32_t value,
                     int size) {
    for (int i = 0; i < size; ++i) {
        bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

// FNV-1a: any stable hash does, so that two cards get two pictures.
std::uint32_t hashOf(const std::string& text) {
    std::uint32_t hash = 2166136261u;
    // Unsigned, because a signed byte above 0x7F would be sign-extended and change the hash's
    // upper bits too.
    for (unsigned char byte : text) {
        hash = (hash ^ byte) * 16777619u;
    }
    return hash;
}

bool insideEllipse(int x, int y, int centreX, int centreY, int radiusX, int radiusY) {
    const long dx = x - centreX;
    const long dy = y - centreY;
    // The ellipse equation multiplied out, so that integers suffice and the edge counts as inside.
    // The largest sum for this picture is about 68 million, which fits a 32-bit long.
    return dx * dx * radiusY * radiusY + dy * dy * radiusX * radiusX <=
           static_cast<long>(radiusX) * radiusX * radiusY * radiusY;
}

// A head and shoulders before a background; colours and proportions follow the card.
Colour pixelAt(int x, int y, std::uint32_t hash) {
    const Colour background{static_cast<unsigned char>(180 + (hash & 0x3F)),
                            static_cast<unsigned char>(180 + ((hash >> 6) & 0x3F)),
                            static_cast<unsigned char>(180 + ((hash >> 12) & 0x3F))};
    const Colour clothes{static_cast<unsigned char>((hash >> 18) & 0x7F),
                         static_cast<unsigned char>((hash >> 22) & 0x7F), 40};
    const Colour hair{20, 30, static_cast<unsigned char>(40 + ((hash >> 26) & 0x1F))};
    const Colour skin{150, 185, 230};
    const int headRadiusX = 22 + static_cast<int>((hash >> 28) & 0x7);
    // The order decides what covers what. This ellipse is centred below the picture, so only its
    // top from y = 104 shows, and it hides the lower end of the neck, which runs to y = 111.
    if (insideEllipse(x, y, kWidth / 2, 152, 52, 48)) {
        return clothes;
    }
    if (insideEllipse(x, y, kWidth / 2, 54, headRadiusX, 32)) {
        return y < 36 ? hair : skin;
    }
    if (x >= kWidth / 2 - 9 && x <= kWidth / 2 + 9 && y >= 80 && y < 112) {
        return skin;
    }
    return background;
}

}  // namespace

std::vector<unsigned char> portraitBitmap(const IdentityCard& card) {
    // A row's 306 bytes of colour are padded to 308, so the pixels take 308 * 126 = 38808 bytes.
    // The padding is never written and keeps the vector's zeros.
    const std::size_t pixelBytes = kRowSize * kHeight;
    std::vector<unsigned char> bytes(kHeaderSize + pixelBytes, 0);
    bytes[0] = 'B';
    bytes[1] = 'M';
    putLittleEndian(bytes, 2, static_cast<std::uint32_t>(bytes.size()), 4);
    putLittleEndian(bytes, 10, kHeaderSize, 4);
    putLittleEndian(bytes, 14, 40, 4);
    putLittleEndian(bytes, 18, kWidth, 4);
    // A positive height declares rows stored bottom up, which the loop below must match.
    putLittleEndian(bytes, 22, kHeight, 4);
    putLittleEndian(bytes, 26, 1, 2);
    putLittleEndian(bytes, 28, 24, 2);
    putLittleEndian(bytes, 34, static_cast<std::uint32_t>(pixelBytes), 4);
    // 96 dots per inch.
    putLittleEndian(bytes, 38, 3780, 4);
    putLittleEndian(bytes, 42, 3780, 4);

    const std::uint32_t hash = hashOf(card.idNumber + '\n' + card.name);
    for (int y = 0; y < kHeight; ++y) {
        // Bitmap rows run from the bottom of the picture up.
        const std::size_t row = kHeaderSize + kRowSize * static_cast<std::size_t>(kHeight - 1 - y);
        for (int x = 0; x < kWidth; ++x) {
            const Colour colour = pixelAt(x, y, hash);
            bytes[row + 3 * x] = colour.blue;
            bytes[row + 3 * x + 1] = colour.green;
            bytes[row + 3 * x + 2] = colour.red;
        }
    }
    return bytes;
}

namespace detail {

bool writePortrait(const IdentityCard& card, const std::string& deviceDirectory) {
    std::filesystem::path path = "photo.bmp";
    switch (card.portrait) {
        case IdentityCard::Portrait::CurrentDirectory:
            break;
        case IdentityCard::Portrait::DeviceDirectory:
            path = std::filesystem::u8path(deviceDirectory) / path;
            break;
        case IdentityCard::Portrait::None:
            // No picture was asked for, so nothing failed; a "photo.bmp" from an earlier read
            // stays.
            return true;
    }
    const std::vector<unsigned char> bytes = portraitBitmap(card);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // A full disk shows only when the buffered bytes reach it, at the latest on closing.
    file.close();
    // The stream keeps its failure state, so this one test covers opening, writing and closing.
    if (file.fail()) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        return false;
    }
    return true;
}

}  // namespace detail
}  // namespace sdtsim
