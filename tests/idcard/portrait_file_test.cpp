// Tests of the portrait file: the safe path built from the card's number and the portrait's move.
#include "idcard/portrait_file.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/full_match.h"
#include "tests/support/scratch_directory.h"

namespace {

namespace fs = std::filesystem;

struct PathCase {
    const char* name;
    std::string number;
    std::string expected;
};

// Failures name the row, not its bytes.
void PrintTo(const PathCase& row, std::ostream* out) {
    *out << row.name;
}

class PortraitPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(PortraitPath, NamesTheFileInsideImg) {
    EXPECT_EQ(portrait::portraitPath(GetParam().number), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, PortraitPath,
    ::testing::Values(
        PathCase{"RealIdNumberUnchanged", "11010519491231002X", "img\\P11010519491231002X.bmp"},
        PathCase{"LettersAndDigitsKept", "azAZ09", "img\\PazAZ09.bmp"},
        PathCase{"ParentDirectoriesCannotLeaveImg", "../../x", "img\\P_2E_2E_2F_2E_2E_2Fx.bmp"},
        PathCase{"SeparatorsAndDot", "a/b\\c:d.e", "img\\Pa_2Fb_5Cc_3Ad_2Ee.bmp"},
        PathCase{"BlanksAndControlBytes", " \t\r\n\x7F", "img\\P_20_09_0D_0A_7F.bmp"},
        PathCase{"EmbeddedZeroByte",
                 std::string("12\0"
                             "34",
                             5),
                 "img\\P12_0034.bmp"},
        // The mark itself is written as a byte, so a number holding "_41" stays apart from "A".
        PathCase{"UnderscoreIsWrittenToo", "_41", "img\\P_5F41.bmp"},
        PathCase{"GbkBytesEachWritten", "\xD5\xC5\xC8\xFD" /* 张三 */, "img\\P_D5_C5_C8_FD.bmp"},
        PathCase{"GbkBesideDigits",
                 "1\xD5\xC5"
                 "2" /* 1张2 */,
                 "img\\P1_D5_C52.bmp"},
        PathCase{"HighBytes", "\x80\xFF", "img\\P_80_FF.bmp"},
        // A GBK trail byte may be an ASCII letter; each byte is written on its own.
        PathCase{"GbkTrailMayBeAsciiLetter",
                 "\x81"
                 "A",
                 "img\\P_81A.bmp"},
        PathCase{"EmptyNumber", "", "img\\P.bmp"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PortraitPathLength, EighteenCharacterIdGivesTwentySevenBytes) {
    EXPECT_EQ(portrait::portraitPath("11010519491231002X").value_or("").size(), 27u);
}

struct LengthCase {
    const char* name;
    std::string number;
    // The path, or none when the whole name does not fit headFileName's 1023 bytes of text.
    std::optional<std::string> expected;
};

void PrintTo(const LengthCase& row, std::ostream* out) {
    *out << row.name;
}

class PortraitPathLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(PortraitPathLength, IsWholeOrNone) {
    EXPECT_EQ(portrait::portraitPath(GetParam().number), GetParam().expected);
}

// "img\\P" and ".bmp" take 9 of the 1023 bytes.
const std::string kFits(1014, '7');
const std::string kSlashesThatFit(338, '/');
const std::string kSlashesThatFitEscaped = [] {
    std::string escaped;
    for (int i = 0; i < 338; ++i) {
        escaped += "_2F";
    }
    return escaped;
}();

INSTANTIATE_TEST_SUITE_P(
    Limit, PortraitPathLength,
    ::testing::Values(
        LengthCase{"JustFitsWithItsExtension", kFits, "img\\P" + kFits + ".bmp"},
        LengthCase{"OneByteOverKeepsNone", kFits + "7", std::nullopt},
        LengthCase{"EscapedJustFits", kSlashesThatFit, "img\\P" + kSlashesThatFitEscaped + ".bmp"},
        // Each escaped byte takes three: one more letter is one byte over.
        LengthCase{"EscapedOneByteOverKeepsNone", kSlashesThatFit + "1", std::nullopt},
        LengthCase{"FarOverKeepsNone", std::string(2000, '7'), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Numbers that differ only in their last byte, around the length where the whole path stops
// fitting: none shares a file with another, and every path there is ends in ".bmp".
TEST(PortraitPathSafety, LongNumbersNeverShareAFile) {
    std::vector<std::string> numbers;
    for (const char last : {'1', '2'}) {
        for (std::size_t length = 1010; length <= 1020; ++length) {
            numbers.push_back(std::string(length, '7') + last);
        }
        for (std::size_t length = 333; length <= 345; ++length) {
            numbers.push_back(std::string(length, '/') + last);
        }
    }
    std::set<std::string> paths;
    std::size_t kept = 0;
    for (const std::string& number : numbers) {
        const std::optional<std::string> path = portrait::portraitPath(number);
        if (path) {
            ++kept;
            paths.insert(*path);
            EXPECT_THAT(*path, ::testing::EndsWith(".bmp")) << number.size();
            EXPECT_LE(path->size(), portrait::kPathLimit);
        }
    }
    EXPECT_EQ(paths.size(), kept);
    // Some fit and some do not, so both sides of the limit are seen.
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, numbers.size());
}

// Distinct numbers give distinct files, so one card's portrait never replaces another's.
TEST(PortraitPathSafety, DistinctNumbersNeverShareAFile) {
    EXPECT_NE(portrait::portraitPath("1101/0519"), portrait::portraitPath("1101.0519"));
    // Both escape to more than the 1023 bytes, so neither has a file to share.
    EXPECT_EQ(portrait::portraitPath(std::string(400, '/') + "1"), std::nullopt);
    EXPECT_EQ(portrait::portraitPath(std::string(400, '/') + "2"), std::nullopt);
    EXPECT_NE(portrait::portraitPath("\xD5\xC5" /* 张 */),
              portrait::portraitPath("\xC8\xFD" /* 三 */));
    std::set<std::string> paths;
    std::size_t numbers = 0;
    for (int first = 0; first < 256; ++first) {
        for (int second = -1; second < 256; ++second) {
            std::string number(1, static_cast<char>(first));
            if (second >= 0) {
                number.push_back(static_cast<char>(second));
            }
            paths.insert(portrait::portraitPath(number).value());
            ++numbers;
        }
    }
    EXPECT_EQ(paths.size(), numbers);
}

// Whatever the bytes, one or two of them, the name holds only letters, digits and '_'.
TEST(PortraitPathSafety, EveryByteOrPairStaysInsideImg) {
    const ::testing::Matcher<std::string> safe = FullyMatches("img\\\\P[A-Za-z0-9_]*\\.bmp");
    for (int first = 0; first < 256; ++first) {
        for (int second = -1; second < 256; ++second) {
            std::string number(1, static_cast<char>(first));
            if (second >= 0) {
                number.push_back(static_cast<char>(second));
            }
            ASSERT_THAT(portrait::portraitPath(number).value(), safe) << first << ' ' << second;
        }
    }
}

// Each test runs in a fresh current directory of its own, since the portrait's source and
// target are relative to it.
class PlacePortrait : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = fs::current_path();
        root_ = makeScratchDirectory("idr210-portrait-");
        fs::current_path(root_);
        fs::create_directory(device_);
    }
    void TearDown() override {
        fs::current_path(previous_);
        fs::remove_all(root_);
    }

    static void write(const fs::path& file, const std::string& content) {
        std::ofstream(file, std::ios::binary) << content;
    }
    static std::string read(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string deviceDirectory() const { return (root_ / device_).string(); }

    // The device directory, counting how often it is asked.
    std::function<std::string()> askedDeviceDirectory() {
        return [this] {
            ++deviceDirectoryAsked_;
            return deviceDirectory();
        };
    }

    const std::string path_ = portrait::portraitPath("11010519491231002X").value();
    const fs::path target_ = fs::path("img") / "P11010519491231002X.bmp";
    const fs::path device_ = "device";
    fs::path previous_;
    fs::path root_;
    int deviceDirectoryAsked_ = 0;
};

TEST_F(PlacePortrait, CurrentDirectorySourceReplacesTheCardsPortrait) {
    fs::create_directory("img");
    write(target_, "earlier portrait");
    write("photo.bmp", "current portrait");
    write(device_ / "photo.bmp", "device portrait");
    portrait::placePortrait(path_, askedDeviceDirectory());
    EXPECT_EQ(read(target_), "current portrait");
    EXPECT_FALSE(fs::exists("photo.bmp"));
    EXPECT_EQ(read(device_ / "photo.bmp"), "device portrait");
    EXPECT_EQ(deviceDirectoryAsked_, 0);
}

TEST_F(PlacePortrait, DeviceDirectorySourceWhenCurrentOneHasNone) {
    fs::create_directory("img");
    write(device_ / "photo.bmp", "device portrait");
    portrait::placePortrait(path_, askedDeviceDirectory());
    EXPECT_EQ(read(target_), "device portrait");
    EXPECT_FALSE(fs::exists(device_ / "photo.bmp"));
    EXPECT_EQ(deviceDirectoryAsked_, 1);
}

TEST_F(PlacePortrait, BothSourcesMissingLeaveNoPortrait) {
    fs::create_directory("img");
    portrait::placePortrait(path_, askedDeviceDirectory());
    EXPECT_TRUE(fs::is_empty("img"));
    EXPECT_TRUE(fs::is_empty(device_));
    EXPECT_EQ(deviceDirectoryAsked_, 1);
}

TEST_F(PlacePortrait, WithoutImgFolderBothPortraitsStayWhereTheyWere) {
    write("photo.bmp", "current portrait");
    write(device_ / "photo.bmp", "device portrait");
    portrait::placePortrait(path_, askedDeviceDirectory());
    EXPECT_FALSE(fs::exists("img"));
    EXPECT_EQ(read("photo.bmp"), "current portrait");
    EXPECT_EQ(read(device_ / "photo.bmp"), "device portrait");
}

// The device directory as the host names it, with '\\' before its last folder.
TEST_F(PlacePortrait, LeftoversGoFromBothPlacesAndNothingElseDoes) {
    fs::create_directory("img");
    write(target_, "earlier portrait");
    write("photo.bmp", "leftover");
    write(device_ / "photo.bmp", "leftover");
    write(device_ / "other.bmp", "other");
    portrait::removeSdkPortraits(root_.string() + "\\" + device_.string());
    EXPECT_FALSE(fs::exists("photo.bmp"));
    EXPECT_FALSE(fs::exists(device_ / "photo.bmp"));
    EXPECT_EQ(read(target_), "earlier portrait");
    EXPECT_EQ(read(device_ / "other.bmp"), "other");
}

}  // namespace
