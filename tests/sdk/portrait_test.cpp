// The portrait file "photo.bmp" that ReadBaseMsgPhoto leaves: a valid bitmap, in the chosen place.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "sdk/sdt_protocol.h"
#include "tests/sdk/reader_fixture.h"
#include "tests/support/full_disk.h"

namespace sdktest {
namespace {

namespace fs = std::filesystem;
using Portrait = sdtsim::IdentityCard::Portrait;

// Checks the bitmap that ReadBaseMsgPhoto saves: its header and size, the card data it depends on,
// the directory it lands in, and the result when it cannot be written. Most tests go through
// readWithPhoto and compare the saved file with portraitBitmap for the same card. The relative
// name "photo.bmp" resolves inside the fixture's scratch directory, which is the current directory
// while a test runs. A file that cannot be opened gives an empty vector here, so a missing photo
// fails the comparison.
std::vector<unsigned char> fileBytes(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(file), {});
}

// Goes from the highest byte down, shifting by eight bits each time: the bytes 36 00 in hex give
// 0, then 0x36, which is 54. A read past the end makes at() throw instead of returning stray
// memory.
std::uint32_t littleEndian(const std::vector<unsigned char>& bytes, std::size_t at, int size) {
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) {
        value = value << 8 | bytes.at(at + i);
    }
    return value;
}

class PortraitTest : public ReaderTest {
protected:
    // Lies inside the scratch directory, so the fixture's clean-up removes it together with its
    // photo.
    fs::path deviceDirectory() const { return scratch_.path() / "device"; }

    // Reads the card with ReadBaseMsgPhoto on a reader whose device directory exists.
    int readWithPhoto(const sdtsim::IdentityCard& card) {
        // The directory is made even for cards that save elsewhere, so a test can tell that the
        // photo stayed out of it.
        fs::create_directories(deviceDirectory());
        sdtsim::Scenario scenario = scenarioWith(card);
        scenario.deviceDirectory = deviceDirectory().string();
        sdtsim::load(scenario);
        InitComm(1001);
        unsigned char text[sdt::kTextBufferSize] = {};
        return ReadBaseMsgPhoto(text, 0, 0);
    }
};

TEST_F(PortraitTest, FileIsAValid24BitBitmap) {
    ASSERT_EQ(readWithPhoto(sampleCard()), 1);
    const std::vector<unsigned char> bytes = fileBytes("photo.bmp");
    // A bitmap's file header takes 14 bytes and its info header 40. With fewer than 54 bytes, the
    // fixed offsets read below would not exist.
    ASSERT_GE(bytes.size(), 54u);
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[1], 'M');
    EXPECT_EQ(littleEndian(bytes, 2, 4), bytes.size()) << "file size field";
    EXPECT_EQ(littleEndian(bytes, 10, 4), 54u) << "pixel data offset";
    EXPECT_EQ(littleEndian(bytes, 14, 4), 40u) << "info header size";
    const std::uint32_t width = littleEndian(bytes, 18, 4);
    const std::uint32_t height = littleEndian(bytes, 22, 4);
    EXPECT_EQ(width, 102u);
    EXPECT_EQ(height, 126u);
    EXPECT_EQ(littleEndian(bytes, 26, 2), 1u) << "planes";
    EXPECT_EQ(littleEndian(bytes, 28, 2), 24u) << "bits per pixel";
    EXPECT_EQ(littleEndian(bytes, 30, 4), 0u) << "uncompressed";
    // Rows are padded to a multiple of four bytes: 102 pixels need 306 bytes, which become 308.
    // With 126 rows the file has 54 + 38808 = 38862 bytes.
    const std::size_t rowSize = (width * 3 + 3) / 4 * 4;
    EXPECT_EQ(bytes.size(), 54 + rowSize * height);
    EXPECT_EQ(bytes, sdtsim::portraitBitmap(sampleCard()));
}

TEST_F(PortraitTest, PictureFollowsIdNumberAndNameOnly) {
    sdtsim::IdentityCard other = sampleCard();
    other.idNumber = "31011519851120024X";
    EXPECT_NE(sdtsim::portraitBitmap(other), sdtsim::portraitBitmap(sampleCard()));
    // A changed address must leave the picture byte for byte the same, unlike the changed ID
    // number above.
    sdtsim::IdentityCard sameOtherwise = sampleCard();
    sameOtherwise.address = "elsewhere";
    EXPECT_EQ(sdtsim::portraitBitmap(sameOtherwise), sdtsim::portraitBitmap(sampleCard()));
}

TEST_F(PortraitTest, ExistingPhotoIsReplaced) {
    // The temporary stream closes at the end of this statement, so the old content is on disk
    // before the read.
    std::ofstream("photo.bmp") << "stale";
    ASSERT_EQ(readWithPhoto(sampleCard()), 1);
    EXPECT_EQ(fileBytes("photo.bmp"), sdtsim::portraitBitmap(sampleCard()));
}

// Each row states what to expect in both directories, so a photo saved in the wrong place or in
// two places fails as well.
struct PlaceCase {
    const char* what;
    Portrait portrait;
    bool inCurrentDirectory;
    bool inDeviceDirectory;
};

const PlaceCase kPlaceCases[] = {
    {"CurrentDirectory", Portrait::CurrentDirectory, true, false},
    {"DeviceDirectory", Portrait::DeviceDirectory, false, true},
    {"Nowhere", Portrait::None, false, false},
};

class PortraitPlaceTest : public PortraitTest, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(PortraitPlaceTest, PhotoLandsWhereTheCardSays) {
    sdtsim::IdentityCard card = sampleCard();
    card.portrait = GetParam().portrait;
    ASSERT_EQ(readWithPhoto(card), 1);
    EXPECT_EQ(fs::exists("photo.bmp"), GetParam().inCurrentDirectory);
    EXPECT_EQ(fs::exists(deviceDirectory() / "photo.bmp"), GetParam().inDeviceDirectory);
    // Comparing the bytes makes sense only in the row that expects a file here.
    if (GetParam().inDeviceDirectory) {
        EXPECT_EQ(fileBytes(deviceDirectory() / "photo.bmp"), sdtsim::portraitBitmap(card));
    }
}

INSTANTIATE_TEST_SUITE_P(Places, PortraitPlaceTest, ::testing::ValuesIn(kPlaceCases), RowName());

TEST_F(PortraitTest, TextOnlyReadWritesNoPhoto) {
    loadAndOpen(sdtsim::builtInScenario());
    unsigned char text[sdt::kTextBufferSize] = {};
    ASSERT_EQ(ReadBaseMsg(text, 0), 1);
    EXPECT_FALSE(fs::exists("photo.bmp"));
}

// A reader that cannot save the photo fails the read, whatever the texts.
TEST_F(PortraitTest, UnwritableDeviceDirectoryLeavesNoFileAndFailsTheRead) {
    sdtsim::IdentityCard card = sampleCard();
    card.portrait = Portrait::DeviceDirectory;
    sdtsim::Scenario scenario = scenarioWith(card);
    // Named but never created. Loading accepts it, and the problem shows only when the read tries
    // to save the photo; the read must not create the directory either.
    scenario.deviceDirectory = (scratch_.path() / "missing").string();
    loadAndOpen(scenario);
    unsigned char text[sdt::kTextBufferSize] = {};
    EXPECT_EQ(ReadBaseMsgPhoto(text, 0, 0), sdt::kResultPortraitNotWritten);
    EXPECT_FALSE(fs::exists(scratch_.path() / "missing"));
}

TEST_F(PortraitTest, FullDiskFailsTheReadAndLeavesNoPartialPhoto) {
    const fs::path small = scratch_.path() / "small";
    fs::create_directory(small);
    FullDisk disk(small);
    // Where a full disk cannot be set up, the test is skipped with the reason and does not fail.
    if (!disk.unavailable().empty()) {
        GTEST_SKIP() << disk.unavailable();
    }
    sdtsim::IdentityCard card = sampleCard();
    card.portrait = Portrait::DeviceDirectory;
    sdtsim::Scenario scenario = scenarioWith(card);
    scenario.deviceDirectory = small.string();
    loadAndOpen(scenario);
    // Comes after loading and opening, so the read is the step that meets the full disk.
    disk.fill(8192);
    unsigned char text[sdt::kTextBufferSize] = {};
    EXPECT_EQ(ReadBaseMsgPhoto(text, 0, 0), sdt::kResultPortraitNotWritten);
    // The read must also remove whatever it managed to write before the space ran out.
    EXPECT_FALSE(fs::exists(small / "photo.bmp"));
}

TEST_F(PortraitTest, DevicePortraitWithoutDeviceDirectoryIsRefused) {
    sdtsim::IdentityCard card = sampleCard();
    card.portrait = Portrait::DeviceDirectory;
    // Both ways of putting the card on the reader refuse it up front, before a read could fail for
    // want of a directory.
    EXPECT_THROW(sdtsim::load(scenarioWith(card)), std::invalid_argument);
    EXPECT_THROW(sdtsim::placeCard(card), std::invalid_argument);
}

}  // namespace
}  // namespace sdktest
