// Tests of the portrait file: the safe path built from the card's number and the portrait's move.
#include "idcard/portrait_file.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/full_match.h"
#include "tests/support/scratch_directory.h"

namespace {

namespace fs = std::filesystem;

// One row of the path table. The texts are std::string because a number may hold a zero byte, at
// which a plain C string would end.
struct PathCase {
    // Also serves as the generated test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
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

// A GBK lead byte and its trail byte become one '_' together: 81 40 gives "P_". In 81 7F the
// second byte is no trail byte, so each is replaced on its own and gives "P__". Some literals are
// split because a hex escape swallows any hex digit after it: "\xC52" would be one escape, not C5
// and '2'. The row with the zero byte passes its length, 5, since a string built from the pointer
// alone would stop after "12".
INSTANTIATE_TEST_SUITE_P(
    Numbers, PortraitPath,
    ::testing::Values(
        PathCase{"RealIdNumberUnchanged", "11010519491231002X", "img\\P11010519491231002X.bmp"},
        PathCase{"LettersAndDigitsKept", "azAZ09", "img\\PazAZ09.bmp"},
        PathCase{"ParentDirectoriesCannotLeaveImg", "../../x", "img\\P______x.bmp"},
        PathCase{"SeparatorsAndDot", "a/b\\c:d.e", "img\\Pa_b_c_d_e.bmp"},
        PathCase{"BlanksAndControlBytes", " \t\r\n\x7F", "img\\P_____.bmp"},
        PathCase{"EmbeddedZeroByte",
                 std::string("12\0"
                             "34",
                             5),
                 "img\\P12_34.bmp"},
        PathCase{"GbkCharacterIsOneMark", "\xD5\xC5\xC8\xFD" /* 张三 */, "img\\P__.bmp"},
        PathCase{"GbkBesideDigits",
                 "1\xD5\xC5"
                 "2" /* 1张2 */,
                 "img\\P1_2.bmp"},
        PathCase{"GbkTrailMayBeAsciiLetter",
                 "\x81"
                 "A",
                 "img\\P_.bmp"},
        PathCase{"LowestTrail40", "\x81\x40", "img\\P_.bmp"},
        PathCase{"HighestLeadFE", "\xFE\x41", "img\\P_.bmp"},
        PathCase{"HighestTrailFE", "\x81\xFE", "img\\P_.bmp"},
        PathCase{"LeadWithoutTrailAtTheEnd", "1\x81", "img\\P1_.bmp"},
        PathCase{"LeadBefore7FIsLone", "\x81\x7F", "img\\P__.bmp"},
        PathCase{"LoneHighBytes",
                 "\x80\xFF"
                 "1",
                 "img\\P__1.bmp"},
        PathCase{"EmptyNumber", "", "img\\P.bmp"}),
    [](const auto& info) { return std::string(info.param.name); });

// The prefix takes 5 bytes, the number 18 and the extension 4, and 5 + 18 + 4 = 27.
TEST(PortraitPathLength, EighteenCharacterIdGivesTwentySevenBytes) {
    EXPECT_EQ(portrait::portraitPath("11010519491231002X").size(), 27u);
}

TEST(PortraitPathLength, LongNumberIsCutToTheLimit) {
    // Uncut, the path would take 5 + 2000 + 4 = 2009 bytes.
    const std::string number(2000, '7');
    const std::string path = portrait::portraitPath(number);
    // headFileName's 1024 bytes less the terminator.
    EXPECT_EQ(path.size(), 1023u);
    // The cut falls on the end of the whole path, not on the number alone: 1018 sevens follow the
    // 5-byte prefix and the extension is lost.
    EXPECT_EQ(path, "img\\P" + number.substr(0, portrait::kPathLimit - 5));
}

TEST(PortraitPathLength, PathThatJustFitsKeepsItsExtension) {
    // Prefix and extension take 5 + 4 = 9 bytes, so this is the longest number whose path needs no
    // cut.
    const std::string number(portrait::kPathLimit - 9, '7');
    EXPECT_EQ(portrait::portraitPath(number), "img\\P" + number + ".bmp");
}

// Whatever the bytes, one or two of them, the name holds only letters, digits and '_'.
TEST(PortraitPathSafety, EveryByteOrPairStaysInsideImg) {
    // Four backslashes in the literal are two in the pattern, which match the single one in the
    // path.
    const ::testing::Matcher<std::string> safe = FullyMatches("img\\\\P[A-Za-z0-9_]*\\.bmp");
    for (int first = 0; first < 256; ++first) {
        // Here -1 means no second byte, so every first byte is tried alone and with each of 256
        // followers: 256 * 257 = 65792 names.
        for (int second = -1; second < 256; ++second) {
            std::string number(1, static_cast<char>(first));
            if (second >= 0) {
                number.push_back(static_cast<char>(second));
            }
            // ASSERT stops at the first bad name instead of reporting thousands, and the printed
            // byte values tell which input it was.
            ASSERT_THAT(portrait::portraitPath(number), safe) << first << ' ' << second;
        }
    }
}

// Each test runs in a fresh current directory of its own, since the portrait's source and
// target are relative to it.
class PlacePortrait : public ::testing::Test {
protected:
    // The old directory must be saved before the switch, and device_ is relative, so it is created
    // inside the scratch folder only after it. The folder "img" is left out on purpose: each test
    // decides whether it exists.
    void SetUp() override {
        previous_ = fs::current_path();
        root_ = makeScratchDirectory("idr210-portrait-");
        fs::current_path(root_);
        fs::create_directory(device_);
    }
    // The current directory belongs to the whole process, so it is put back for later tests, and
    // before the removal, since some systems refuse to delete a directory in use.
    void TearDown() override {
        fs::current_path(previous_);
        fs::remove_all(root_);
    }

    static void write(const fs::path& file, const std::string& content) {
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before the code under test looks at it.
        std::ofstream(file, std::ios::binary) << content;
    }
    // A file that cannot be opened reads as an empty string, so comparing with a non-empty text
    // also proves that the file exists.
    static std::string read(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string deviceDirectory() const { return (root_ / device_).string(); }

    const std::string path_ = portrait::portraitPath("11010519491231002X");
    // Joined from parts, so it names a file in the folder "img" on POSIX too, while path_ holds a
    // backslash.
    const fs::path target_ = fs::path("img") / "P11010519491231002X.bmp";
    const fs::path device_ = "device";
    fs::path previous_;
    fs::path root_;
};

// All three files hold different texts, so the check of the target shows which source won. The
// device's photo must survive, as only the source that was used is consumed.
TEST_F(PlacePortrait, CurrentDirectorySourceReplacesTheCardsPortrait) {
    fs::create_directory("img");
    write(target_, "earlier portrait");
    write("photo.bmp", "current portrait");
    write(device_ / "photo.bmp", "device portrait");
    portrait::placePortrait(path_, deviceDirectory());
    EXPECT_EQ(read(target_), "current portrait");
    EXPECT_FALSE(fs::exists("photo.bmp"));
    EXPECT_EQ(read(device_ / "photo.bmp"), "device portrait");
}

TEST_F(PlacePortrait, DeviceDirectorySourceWhenCurrentOneHasNone) {
    fs::create_directory("img");
    write(device_ / "photo.bmp", "device portrait");
    portrait::placePortrait(path_, deviceDirectory());
    EXPECT_EQ(read(target_), "device portrait");
    EXPECT_FALSE(fs::exists(device_ / "photo.bmp"));
}

TEST_F(PlacePortrait, BothSourcesMissingLeaveNoPortrait) {
    fs::create_directory("img");
    portrait::placePortrait(path_, deviceDirectory());
    EXPECT_TRUE(fs::is_empty("img"));
    EXPECT_TRUE(fs::is_empty(device_));
}

// The failed move must not create "img", and neither source may be lost, the fallback one
// included.
TEST_F(PlacePortrait, WithoutImgFolderBothPortraitsStayWhereTheyWere) {
    write("photo.bmp", "current portrait");
    write(device_ / "photo.bmp", "device portrait");
    portrait::placePortrait(path_, deviceDirectory());
    EXPECT_FALSE(fs::exists("img"));
    EXPECT_EQ(read("photo.bmp"), "current portrait");
    EXPECT_EQ(read(device_ / "photo.bmp"), "device portrait");
}

}  // namespace
